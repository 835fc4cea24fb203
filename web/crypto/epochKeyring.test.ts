import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EpochKeyring, KEY_COPY_WAITS, type KeyCopyWaits, type KeyringServices } from './epochKeyring';
import type { DeviceIdentity } from './identity';

const SECRET = new Uint8Array(32).fill(7);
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
