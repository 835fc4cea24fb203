import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChannelDeviceKey } from '../wire/records';
import { EpochAsks } from './epochAsks';
import { EpochKeyring, KEY_COPY_WAITS, type KeyCopyWaits, type KeyringServices } from './epochKeyring';
import type { DeviceIdentity } from './identity';

const SECRET = new Uint8Array(32).fill(7);
const OTHER_SECRET = new Uint8Array(32).fill(9);
const WAITS: KeyCopyWaits = { firstMs: 20, quickTries: 2, cappedMs: 60 };
// The keyring hands the identity on to its services and reads nothing of it.
const IDENTITY = { userId: 'u1', deviceId: 'd1' } as DeviceIdentity;

function services(): KeyringServices & { fetchEpochSecret: ReturnType<typeof vi.fn> } {
  return {
    // No copy for this device yet: it waits.
    ensureEpochSecret: vi.fn(async () => null),
    fetchEpochSecret: vi.fn(async () => null),
    channelKeys: vi.fn(async () => []),
    shareEpochSecretWithNewDevices: vi.fn(async () => 0),
  };
}

// Draws halfway: the waits are 10 and 20 (below the doubling bounds 20 and 40), then 45 (the upper
// half of the capped 60).
function waitingKeyring(server: KeyringServices, waits = WAITS, random = () => 0.5): EpochKeyring {
  return new EpochKeyring(
    server,
    { channelId: 'c1', epoch: 3, identity: IDENTITY, isCreator: false },
    [],
    waits,
    random,
  );
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('a device waiting for its copy of the current secret', () => {
  it('asks again after each wait, growing up to the capped one, and holds the copy once there', async () => {
    const server = services();
    const keyring = waitingKeyring(server);
    const told = vi.fn();
    keyring.subscribe(told);
    await keyring.start();
    expect(keyring.status).toEqual({ kind: 'waiting' });

    const asked: number[] = [];
    server.fetchEpochSecret.mockImplementation(async () => {
      asked.push(Date.now());
      return asked.length === 6 ? SECRET : null;
    });
    const start = Date.now();
    await vi.advanceTimersByTimeAsync(10 + 20 + 45 + 45 + 45 + 45);
    expect(asked.map((at, i) => at - (i === 0 ? start : asked[i - 1]!))).toEqual([10, 20, 45, 45, 45, 45]);
    expect(server.fetchEpochSecret.mock.calls.every(([, channel, epoch]) => channel === 'c1' && epoch === 3)).toBe(
      true,
    );
    expect(keyring.status).toEqual({ kind: 'ready' });
    expect(keyring.current()).toBe(SECRET);
    expect(told).toHaveBeenCalled();

    // Held: it asks no more.
    await vi.advanceTimersByTimeAsync(1_000);
    expect(server.fetchEpochSecret).toHaveBeenCalledTimes(6);
  });

  it('keeps asking while the requests fail', async () => {
    const server = services();
    server.fetchEpochSecret.mockRejectedValue(new Error('offline'));
    const keyring = waitingKeyring(server);
    await keyring.start();
    await vi.advanceTimersByTimeAsync(10 + 20 + 45);
    expect(server.fetchEpochSecret).toHaveBeenCalledTimes(3);
    expect(keyring.status).toEqual({ kind: 'waiting' });
  });

  // The real bounds, at the worst draw (every quick wait nothing): bounds slipped from milliseconds
  // to seconds would ask hundreds of times a minute.
  it('asks at most a few times a minute with the real waits', async () => {
    const server = services();
    const keyring = waitingKeyring(server, KEY_COPY_WAITS, () => 0);
    await keyring.start();
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    // The quick tries at once, then at most one every 30 s.
    expect(server.fetchEpochSecret.mock.calls.length).toBeLessThanOrEqual(KEY_COPY_WAITS.quickTries + 20);
    expect(keyring.status).toEqual({ kind: 'waiting' });
  });

  it('stops asking once the copy came another way, or the keyring was disposed', async () => {
    const server = services();
    const keyring = waitingKeyring(server);
    await keyring.start();
    server.fetchEpochSecret.mockResolvedValueOnce(SECRET);
    // A message of the epoch had it asked for before the wait was over.
    expect(await keyring.load(3)).toBe(SECRET);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(server.fetchEpochSecret).toHaveBeenCalledTimes(1);

    const other = waitingKeyring(services());
    await other.start();
    other.dispose();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('the secrets of other epochs that listed messages name', () => {
  // A member holding the current epoch's secret; no other epoch has a copy for this device.
  function readingKeyring(server: KeyringServices, asks = new EpochAsks(KEY_COPY_WAITS, () => 0)): EpochKeyring {
    server.ensureEpochSecret = vi.fn(async () => SECRET);
    return new EpochKeyring(
      { ...server, epochAsks: asks },
      { channelId: 'c1', epoch: 3, identity: IDENTITY, isCreator: false },
    );
  }
  const asked = (server: ReturnType<typeof services>) => server.fetchEpochSecret.mock.calls.map(([, , epoch]) => epoch);

  it('never asks for an epoch later than the current one, nor for one no epoch can be', async () => {
    const server = services();
    const keyring = readingKeyring(server);
    await keyring.start();
    keyring.fetchMissing(() => [4, 1000, -1, 2.5, Number.NaN]);
    expect(await keyring.load(4)).toBeUndefined();
    await vi.advanceTimersByTimeAsync(0);
    expect(server.fetchEpochSecret).not.toHaveBeenCalled();
  });

  // A call's invitation may name the epoch the channel moved on to while this view was open.
  it('asks for a later epoch a call names, at most once per growing wait', async () => {
    const server = services();
    const keyring = readingKeyring(server, new EpochAsks(KEY_COPY_WAITS, () => 0.5));
    await keyring.start();
    expect(await keyring.loadNamed(4)).toBeUndefined();
    expect(await keyring.loadNamed(4)).toBeUndefined();
    expect(await keyring.loadNamed(-1)).toBeUndefined();
    expect(asked(server)).toEqual([4]);

    server.fetchEpochSecret.mockResolvedValueOnce(OTHER_SECRET);
    await vi.advanceTimersByTimeAsync(KEY_COPY_WAITS.firstMs);
    expect(await keyring.loadNamed(4)).toBe(OTHER_SECRET);
    expect(await keyring.loadNamed(4)).toBe(OTHER_SECRET);
    expect(asked(server)).toEqual([4, 4]);
  });

  // With the real bounds, at the worst draw, while the list changes ten times a second: bounds
  // slipped from milliseconds to seconds would ask thousands of times.
  it('asks for a missing epoch once per growing wait, not at every change of the list', async () => {
    const server = services();
    const keyring = readingKeyring(server);
    await keyring.start();
    for (let t = 0; t < 10 * 60_000; t += 100) {
      keyring.fetchMissing(() => [0, 2]);
      await vi.advanceTimersByTimeAsync(100);
    }
    const perEpoch = [0, 2].map((epoch) => asked(server).filter((e) => e === epoch).length);
    // The quick tries, then at most one every 30 s.
    for (const count of perEpoch) expect(count).toBeLessThanOrEqual(KEY_COPY_WAITS.quickTries + 1 + 20);
    expect(perEpoch.every((count) => count >= KEY_COPY_WAITS.quickTries)).toBe(true);
  });

  it('keeps the waits when the channel is opened again, and forgets them once a copy is found', async () => {
    const server = services();
    const asks = new EpochAsks(KEY_COPY_WAITS, () => 0.5);
    const first = readingKeyring(server, asks);
    await first.start();
    // Past the quick tries: each wait is now 45 s.
    for (let i = 0; i < KEY_COPY_WAITS.quickTries; i++) {
      first.fetchMissing(() => [2]);
      await vi.advanceTimersByTimeAsync(KEY_COPY_WAITS.firstMs * 2 ** i);
    }
    first.fetchMissing(() => [2]);
    await vi.advanceTimersByTimeAsync(0);
    const before = asked(server).length;
    first.dispose();

    const again = readingKeyring(server, asks);
    await again.start();
    again.fetchMissing(() => [2]);
    await vi.advanceTimersByTimeAsync(44_000);
    again.fetchMissing(() => [2]);
    await vi.advanceTimersByTimeAsync(0);
    expect(asked(server)).toHaveLength(before);

    server.fetchEpochSecret.mockResolvedValueOnce(OTHER_SECRET);
    await vi.advanceTimersByTimeAsync(1_000);
    again.fetchMissing(() => [2]);
    await vi.advanceTimersByTimeAsync(0);
    expect(again.secrets.get(2)).toBe(OTHER_SECRET);
    expect(asks.due({ deviceId: 'd1', channelId: 'c1', epoch: 2 })).toBe(true);
  });

  // A call's accept asks for its epoch whatever the wait: what it finds ends the wait at once, so
  // the channel opened again takes the copy without waiting it out.
  it('forgets the wait of a copy found another way while the wait runs', async () => {
    const server = services();
    const asks = new EpochAsks(KEY_COPY_WAITS, () => 0.5);
    const keyring = readingKeyring(server, asks);
    await keyring.start();
    keyring.fetchMissing(() => [2]);
    await vi.advanceTimersByTimeAsync(0);
    const copy = { deviceId: 'd1', channelId: 'c1', epoch: 2 };
    expect(asks.due(copy)).toBe(false);

    server.fetchEpochSecret.mockResolvedValueOnce(OTHER_SECRET);
    expect(await keyring.loadNamed(2)).toBe(OTHER_SECRET);
    expect(asks.due(copy)).toBe(true);
  });
});

describe('the channel’s device list', () => {
  const device = (id: string): ChannelDeviceKey => ({
    device_id: id,
    user_id: 'u2',
    profile: 'BASE',
    kem_public_key_b64: '',
    sig_public_key_b64: '',
  });
  async function listedKeyring(server: KeyringServices & { channelKeys: ReturnType<typeof vi.fn> }) {
    const keyring = waitingKeyring(server, KEY_COPY_WAITS, () => 0.5);
    await keyring.start();
    await vi.advanceTimersByTimeAsync(0);
    return keyring;
  }

  it('is asked for again for a sender it lacks, once per growing wait, and never again for one still missing', async () => {
    const server = { ...services(), channelKeys: vi.fn(async () => [device('d2')]) };
    const keyring = await listedKeyring(server);
    expect(keyring.devicesKnown).toBe(true);

    // A member's new device sends: it is listed by the next answer.
    server.channelKeys.mockResolvedValue([device('d2'), device('d3')]);
    keyring.lookForDevices(['d2', 'd3', 'd1']);
    await vi.advanceTimersByTimeAsync(KEY_COPY_WAITS.firstMs);
    expect(server.channelKeys).toHaveBeenCalledTimes(2);
    expect(keyring.deviceKeys.map((d) => d.device_id)).toEqual(['d2', 'd3']);

    // Devices nobody lists, one after another, at every change of the list: the asks spread out.
    for (let i = 0; i < 600; i++) {
      keyring.lookForDevices(['d3', `bogus-${i}`, 'bogus-0']);
      await vi.advanceTimersByTimeAsync(100);
    }
    const asks = server.channelKeys.mock.calls.length;
    expect(asks).toBeGreaterThanOrEqual(4);
    expect(asks).toBeLessThanOrEqual(2 + KEY_COPY_WAITS.quickTries);

    // Once nothing new is named, nothing more is asked.
    keyring.lookForDevices(['d3', 'bogus-0']);
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(server.channelKeys.mock.calls.length).toBeLessThanOrEqual(asks + 1);
  });

  it('is asked for again after a failed answer, and listed once one comes', async () => {
    const server = {
      ...services(),
      channelKeys: vi.fn(async (): Promise<ChannelDeviceKey[]> => Promise.reject(new Error('offline'))),
    };
    const keyring = await listedKeyring(server);
    expect(keyring.devicesKnown).toBe(false);
    server.channelKeys.mockResolvedValue([device('d2')]);
    await vi.advanceTimersByTimeAsync(KEY_COPY_WAITS.firstMs);
    expect(keyring.devicesKnown).toBe(true);
    expect(keyring.deviceKeys).toEqual([device('d2')]);
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(server.channelKeys).toHaveBeenCalledTimes(2);
  });
});
