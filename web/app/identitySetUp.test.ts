import { describe, expect, it, vi } from 'vitest';
import type { DeviceIdentity } from '../crypto/identity';
import { deviceName, identitySetUp } from './identitySetUp';

const IDENTITY = { userId: 'u-me', deviceId: 'd1', profile: 'STRONG', encrypted: false } as DeviceIdentity;

function setUp(platform = '') {
  const ensureIdentity = vi.fn<typeof import('../crypto/identity').ensureIdentity>(async () => IDENTITY);
  const createDevice = vi.fn(async () => ({ id: 'dev-9' }));
  return { ensureIdentity, createDevice, setUpIdentity: identitySetUp({ ensureIdentity, createDevice, platform }) };
}

describe('identitySetUp', () => {
  it.each<[string | undefined, string | undefined]>([
    ['open sesame', 'open sesame'],
    ['', undefined],
    [undefined, undefined],
  ])(
    'sets up a STRONG identity with the passphrase %j as %j, registering through createDevice',
    async (typed, given) => {
      const { ensureIdentity, createDevice, setUpIdentity } = setUp();
      expect(await setUpIdentity('u-me', typed)).toBe(IDENTITY);
      const [userId, profile, register, passphrase] = ensureIdentity.mock.calls[0]!;
      expect([userId, profile, passphrase]).toEqual(['u-me', 'STRONG', given]);
      expect(await register('KEM', 'SIG', 'STRONG')).toBe('dev-9');
      expect(createDevice).toHaveBeenCalledWith('web device', 'STRONG', 'KEM', 'SIG');
    },
  );

  it('never runs two set-ups for one user at once, and goes on after one that failed', async () => {
    const { ensureIdentity, setUpIdentity } = setUp();
    const running: { userId: string; finish: (identity: DeviceIdentity) => void; fail: (err: Error) => void }[] = [];
    ensureIdentity.mockImplementation(
      (userId) => new Promise((finish, fail) => running.push({ userId, finish, fail })),
    );
    const first = setUpIdentity('u-me', undefined);
    const second = setUpIdentity('u-me', undefined);
    const third = setUpIdentity('u-me', undefined);
    // Another user's set-up does not wait.
    void setUpIdentity('u-else', undefined);
    await vi.waitFor(() => expect(running.map((run) => run.userId)).toEqual(['u-me', 'u-else']));

    running[0]!.finish(IDENTITY);
    expect(await first).toBe(IDENTITY);
    await vi.waitFor(() => expect(running).toHaveLength(3));
    const failure = new Error('passphrase required to unlock device keys');
    running[2]!.fail(failure);
    await expect(second).rejects.toBe(failure);
    await vi.waitFor(() => expect(running).toHaveLength(4));
    running[3]!.finish(IDENTITY);
    expect(await third).toBe(IDENTITY);
  });
});

it.each([
  ['Linux x86_64', 'Linux x86_64 device'],
  ['', 'web device'],
  [undefined, 'web device'],
])('the device name for platform %j is %j', (platform, name) => {
  expect(deviceName(platform)).toBe(name);
});
