// @vitest-environment jsdom
import { StrictMode } from 'react';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { api } from '../wire/api';
import type { Channel, ChannelDeviceKey, User } from '../wire/records';
import { fakeServer, json, type Route } from '../wire/testing/fakeServer';
import { channelRecord } from '../wire/testing/records';
import type { DeviceIdentity } from '../crypto/identity';
import { base64Encode, randomBytes } from '../crypto/encodings';
import { safetyNumber } from '../crypto/safetyNumber';
import { ChannelInspector } from './ChannelInspector';

const USER: User = { id: 'u-me', email: 'me@x.test', display_name: 'Me' };
const IDENTITY = {
  userId: 'u-me',
  deviceId: 'd-me',
  profile: 'STRONG',
  kemPublicKey: randomBytes(1184),
  sigPublicKey: randomBytes(1952),
  encrypted: false,
} as DeviceIdentity;

const channel = (id: string, fields: Partial<Channel> = {}): Channel =>
  channelRecord(id, { name: `chan-${id}`, current_epoch: 3, created_by: 'u-me', max_retention_secs: 86400, ...fields });

function device(deviceId: string, userId: string): ChannelDeviceKey & { kem: Uint8Array; sig: Uint8Array } {
  const kem = randomBytes(1184);
  const sig = randomBytes(1952);
  return {
    device_id: deviceId,
    user_id: userId,
    profile: 'STRONG',
    kem_public_key_b64: base64Encode(kem),
    sig_public_key_b64: base64Encode(sig),
    kem,
    sig,
  };
}

const bob = device('d-bob-0123456789', 'u-bob');
const cy = device('d-cy', 'u-cy');
const mine = device('d-me', 'u-me');
const numberWith = (other: typeof bob) =>
  safetyNumber(IDENTITY.kemPublicKey, IDENTITY.sigPublicKey, USER.id, other.kem, other.sig, other.user_id);
const [bobNumber, cyNumber] = [numberWith(bob), numberWith(cy)];
// Each number is thousands of real hash passes, which take a while on a busy machine.
const COMPUTED = { timeout: 20_000 };

const policyAnswer = (allowed: boolean, explanation: string) => json({ allowed, explanation });

function show(routes: Record<string, Route>, props: { channel?: Channel; identity?: DeviceIdentity | null } = {}) {
  const sent = fakeServer(routes);
  const element = (c: Channel, identity: DeviceIdentity | null) => (
    <StrictMode>
      <ChannelInspector channel={c} user={USER} identity={identity} requests={api} />
    </StrictMode>
  );
  const view = render(
    element(props.channel ?? channel('c1'), props.identity === undefined ? IDENTITY : props.identity),
  );
  return {
    sent,
    showChannel: (c: Channel) => view.rerender(element(c, IDENTITY)),
  };
}

const safetyBlocks = () =>
  [...document.querySelectorAll('.safety')].map((block) => [
    block.querySelector('.muted.small')?.textContent,
    block.querySelector('code.sn')?.textContent,
  ]);
const verifyHeading = () => screen.queryByRole('heading', { level: 3, name: 'Verify members (safety numbers)' });

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('ChannelInspector', () => {
  it("shows the channel's facts, and a safety number for each device of the other members", async () => {
    const malformed = { ...device('d-dan', 'u-dan'), kem_public_key_b64: 'not base64!' };
    show({ 'GET /api/v1/channels/c1/keys': json([mine, bob, malformed, cy]) });

    const facts = [...document.querySelectorAll('.kv dt')].map((dt) => [dt.textContent, dt.nextSibling?.textContent]);
    expect(facts).toEqual([
      ['Minimum Profile', 'STRONG'],
      ['History', 'Full History'],
      ['Max Retention', '86400s'],
      ['Epoch', '3'],
    ]);
    await waitFor(
      () =>
        expect(safetyBlocks()).toEqual([
          ['device d-bob-01', bobNumber],
          ['device d-dan', '—'],
          ['device d-cy', cyNumber],
        ]),
      COMPUTED,
    );
    expect(verifyHeading()).not.toBeNull();
    expect(screen.getByText('Compare out-of-band. A mismatch means a device key was substituted.').className).toBe(
      'muted small',
    );
  });

  it.each<[string, ChannelDeviceKey[], DeviceIdentity | null]>([
    ['only the own devices are listed', [mine], IDENTITY],
    ['the identity is not set up yet', [mine, bob], null],
  ])('has no safety numbers when %s, and checks the policy all the same', async (_, keys, identity) => {
    const { sent } = show(
      {
        'GET /api/v1/channels/c1/keys': json(keys),
        'GET /api/v1/channels/c1/policy?requested_profile=ULTRA': policyAnswer(true, 'ULTRA meets STRONG.'),
        'GET /api/v1/channels/c1/policy?requested_profile=BASE': policyAnswer(false, 'BASE is below STRONG.'),
      },
      { identity },
    );
    await waitFor(() => expect(sent.some((r) => r.url.endsWith('/keys'))).toBe(true));

    fireEvent.click(screen.getByRole('button', { name: 'ULTRA' }));
    const allowed = await screen.findByText('Allowed');
    expect(allowed.parentElement!.className).toBe('policy ok');
    expect(within(allowed.parentElement!).getByText('ULTRA meets STRONG.').className).toBe('muted small');
    fireEvent.click(screen.getByRole('button', { name: 'BASE' }));
    expect((await screen.findByText('Rejected')).parentElement!.className).toBe('policy bad');
    expect(screen.getByText('BASE is below STRONG.')).toBeTruthy();

    expect(verifyHeading()).toBeNull();
    expect(document.querySelector('.safety')).toBeNull();
  });

  it('keeps the last channel’s devices and policy result until the next answers; failures empty the list and keep the result', async () => {
    let answerKeys: (route: Route) => void = () => {};
    const { showChannel } = show({
      'GET /api/v1/channels/c1/keys': json([bob]),
      'GET /api/v1/channels/c1/policy?requested_profile=STRONG': policyAnswer(true, 'fine'),
      'GET /api/v1/channels/c2/keys': () => new Promise((resolve) => (answerKeys = (route) => resolve(route()))),
      'GET /api/v1/channels/c2/policy?requested_profile=ULTRA': json({ message: 'nope' }, 500),
    });
    await waitFor(() => expect(safetyBlocks()).toEqual([['device d-bob-01', bobNumber]]), COMPUTED);
    fireEvent.click(screen.getByRole('button', { name: 'STRONG' }));
    await screen.findByText('Allowed');

    showChannel(channel('c2', { history_mode: 'since_join', max_retention_secs: 0, current_epoch: 9 }));
    expect(screen.getByText('Since Join')).toBeTruthy();
    expect(screen.getByText('Unlimited')).toBeTruthy();
    // Known numbers are drawn at once, not computed again.
    expect(safetyBlocks()).toEqual([['device d-bob-01', bobNumber]]);
    expect(screen.getByText('Allowed')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'ULTRA' }));
    answerKeys(json({ message: 'boom' }, 500));
    await waitFor(() => expect(verifyHeading()).toBeNull());
    expect(document.querySelector('.safety')).toBeNull();
    expect(screen.getByText('Allowed')).toBeTruthy();
  });
});
