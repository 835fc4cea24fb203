import { describe, expect, it, vi } from 'vitest';
import { PassphraseRequiredError, WrongPassphraseError, type DeviceIdentity } from '../crypto/identity';
import {
  deviceName,
  identitySetUp,
  keyPassphrase,
  lockPrompt,
  reportingLocks,
  type LockedSetUp,
  type CreateDevice,
  type LockPrompt,
} from './identitySetUp';
import { freshBrowserStorage } from '../crypto/testing/browserStorage';

const IDENTITY = { userId: 'u-me', deviceId: 'd1', profile: 'STRONG', encrypted: false } as DeviceIdentity;

function setUp(platform = '') {
  const ensureIdentity = vi.fn<typeof import('../crypto/identity').ensureIdentity>(async () => IDENTITY);
  const createDevice = vi.fn(async () => ({ id: 'dev-9' }));
  return { ensureIdentity, createDevice, setUpIdentity: identitySetUp({ ensureIdentity, platform })(createDevice) };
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

describe('a start after a page went away during its device registration', () => {
  it('registers the keys stored before it went away, so the account keeps one device', async () => {
    freshBrowserStorage();
    // A server that answers keys it already holds for the same account with the device it made.
    const devices = new Map<string, string>();
    const server = (name: string, profile: string, kem: string, sig: string) => {
      const id = devices.get(`${kem} ${sig}`) ?? `dev-${devices.size + 1}`;
      devices.set(`${kem} ${sig}`, id);
      return { id, name, profile };
    };
    /** A fresh page: every module loaded again over the same storage. */
    const start = async (createDevice: CreateDevice) => {
      vi.resetModules();
      const { ensureIdentity } = await import('../crypto/identity');
      const { identitySetUp: setUpOnPage } = await import('./identitySetUp');
      return setUpOnPage({ ensureIdentity, platform: 'Linux x86_64' })(createDevice);
    };

    // The first page's registration reaches the server; its answer never comes back.
    const reached = vi.fn();
    const first = await start(async (...args) => {
      server(...args);
      reached();
      return new Promise(() => undefined);
    });
    void first('u-me', undefined);
    await vi.waitFor(() => expect(reached).toHaveBeenCalled());

    const createDevice = vi.fn(async (...args: Parameters<CreateDevice>) => server(...args));
    const identity = await (await start(createDevice))('u-me', undefined);
    expect(identity.deviceId).toBe('dev-1');
    expect(createDevice).toHaveBeenCalledWith('Linux x86_64 device', 'STRONG', expect.any(String), expect.any(String));
    expect([...devices.values()]).toEqual(['dev-1']);
  });
});

it.each([
  ['Linux x86_64', 'Linux x86_64 device'],
  ['', 'web device'],
  [undefined, 'web device'],
])('the device name for platform %j is %j', (platform, name) => {
  expect(deviceName(platform)).toBe(name);
});

describe('reportingLocks', () => {
  const failure = new Error('device limit reached');
  const required = new PassphraseRequiredError();
  const refused = new WrongPassphraseError();

  it.each<[string, DeviceIdentity | Error, LockedSetUp | null]>([
    ['a set-up that succeeds', IDENTITY, null],
    ['keys locked without a passphrase', required, { userId: 'u-me', passphrase: 'typed' }],
    ['a passphrase the lock refuses', refused, { userId: 'u-me', passphrase: 'typed' }],
    ['a failure of another cause', failure, null],
  ])('reports %s, and passes its outcome on', async (_, outcome, reported) => {
    const inner = vi.fn(() => (outcome instanceof Error ? Promise.reject(outcome) : Promise.resolve(outcome)));
    const report = vi.fn();
    const run = reportingLocks(inner, report)('u-me', 'typed');
    if (outcome instanceof Error) await expect(run).rejects.toBe(outcome);
    else expect(await run).toBe(outcome);
    expect(inner).toHaveBeenCalledWith('u-me', 'typed');
    expect(report.mock.calls).toEqual([[reported]]);
  });
});

describe('lockPrompt', () => {
  const met = (passphrase: string | undefined): LockedSetUp => ({ userId: 'u-me', passphrase });

  it.each<[string, LockedSetUp | null, string, string | undefined, LockPrompt]>([
    ['no lock met', null, 'u-me', undefined, null],
    ['the lock of another user', met(undefined), 'u-else', undefined, null],
    ['the lock, without a passphrase', met(undefined), 'u-me', undefined, 'locked'],
    ['the lock, refusing the passphrase in force', met('bad'), 'u-me', 'bad', 'wrong'],
    ['a passphrase typed since the lock was met', met(undefined), 'u-me', 'new', 'unlocking'],
    ['another passphrase typed after a refused one', met('bad'), 'u-me', 'new', 'unlocking'],
  ])('%s', (_, locked, userId, passphrase, prompt) => {
    expect(lockPrompt(locked, userId, passphrase)).toBe(prompt);
  });
});

it.each([
  ['', undefined],
  [' \t ', undefined],
  ['  open sesame ', 'open sesame'],
])('the key passphrase typed as %j counts as %j', (typed, given) => {
  expect(keyPassphrase(typed)).toBe(given);
});
