import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { DeviceIdentity, RegisterDevice, StoredIdentity } from './identity';
import { base64Decode, base64Encode, utf8Decode, utf8Encode } from './encodings';
import { freshBrowserStorage, loseIndexedDb, withoutIndexedDb, type MemoryStorage } from './testing/browserStorage';

let storage: MemoryStorage;
let register: ReturnType<typeof vi.fn<RegisterDevice>>;
// Loaded afresh for every test: a new page with empty memory over fresh storage.
let ensureIdentity: typeof import('./identity').ensureIdentity;
let loadIdentity: typeof import('./identity').loadIdentity;
let lockBytes: typeof import('./identity').lockBytes;
let unlockBytes: typeof import('./identity').unlockBytes;
let identityStorageKey: typeof import('./identity').identityStorageKey;
let PassphraseRequiredError: typeof import('./identity').PassphraseRequiredError;
let WrongPassphraseError: typeof import('./identity').WrongPassphraseError;
let readSecret: typeof import('./secureStore').readSecret;
let SealedEntryError: typeof import('./secureStore').SealedEntryError;

beforeEach(async () => {
  storage = freshBrowserStorage();
  vi.resetModules();
  ({
    ensureIdentity,
    loadIdentity,
    lockBytes,
    unlockBytes,
    identityStorageKey,
    PassphraseRequiredError,
    WrongPassphraseError,
  } = await import('./identity'));
  ({ readSecret, SealedEntryError } = await import('./secureStore'));
  let next = 0;
  register = vi.fn<RegisterDevice>(async () => `dev-${++next}`);
});

// What the entry holds inside the at-rest seal.
const storedEntry = async (userId: string) => JSON.parse((await readSecret(identityStorageKey(userId)))!);

const publicParts = (identity: DeviceIdentity) => ({
  ...identity,
  kemPublicKey: base64Encode(identity.kemPublicKey),
  kemSecretKey: base64Encode(identity.kemSecretKey),
  sigPublicKey: base64Encode(identity.sigPublicKey),
  sigSecretKey: base64Encode(identity.sigSecretKey),
});

describe('ensureIdentity', () => {
  it('makes, registers and stores an unlocked identity when none is stored', async () => {
    const identity = await ensureIdentity('u1', 'STRONG', register);
    expect(identity).toMatchObject({ userId: 'u1', deviceId: 'dev-1', profile: 'STRONG', encrypted: false });
    expect(register).toHaveBeenCalledWith(
      base64Encode(identity.kemPublicKey),
      base64Encode(identity.sigPublicKey),
      'STRONG',
    );

    const entry: StoredIdentity = await storedEntry('u1');
    expect(Object.keys(entry)).toEqual(['deviceId', 'profile', 'kemPub', 'kemSec', 'sigPub', 'sigSec']);
    expect([entry.kemPub.length, entry.kemSec.length, entry.sigPub.length, entry.sigSec.length]).toEqual([
      1580, 3200, 2604, 5376,
    ]);

    const again = await ensureIdentity('u1', 'STRONG', register);
    expect(publicParts(again)).toEqual(publicParts(identity));
    expect(register).toHaveBeenCalledTimes(1);
  });

  it('locks a new identity under a given passphrase and opens it again with that passphrase', async () => {
    const identity = await ensureIdentity('u1', 'STRONG', register, 'correct horse');
    expect(identity.encrypted).toBe(true);

    const entry = await storedEntry('u1');
    expect(Object.keys(entry)).toEqual(['enc']);
    expect(Object.keys(entry.enc)).toEqual(['v', 'salt_b64', 'nonce_b64', 'ct_b64']);
    expect(entry.enc.v).toBe(1);
    const plain = await unlockBytes('correct horse', entry.enc);
    const storedText = JSON.stringify(JSON.parse(utf8Decode(plain)) as StoredIdentity);
    expect(utf8Decode(plain)).toBe(storedText);
    expect(base64Decode(entry.enc.ct_b64).length).toBe(utf8Encode(storedText).length + 16);

    const loaded = await loadIdentity('u1', 'correct horse');
    expect(publicParts(loaded!)).toEqual(publicParts(identity));
  });

  it('ignores a passphrase for an identity stored unlocked, and leaves the entry as it is', async () => {
    await ensureIdentity('u1', 'BASE', register);
    const before = storage.getItem(identityStorageKey('u1'));
    const identity = await ensureIdentity('u1', 'BASE', register, 'later passphrase');
    expect(identity.encrypted).toBe(false);
    expect(storage.getItem(identityStorageKey('u1'))).toBe(before);
  });

  it.each([
    ['no passphrase', undefined, true],
    ['an empty passphrase', '', true],
    ['a wrong passphrase', 'wrong', false],
  ])('refuses a locked identity with %s and neither registers nor replaces it', async (_, passphrase, required) => {
    await ensureIdentity('u1', 'BASE', register, 'right');
    const before = storage.getItem(identityStorageKey('u1'));
    register.mockClear();
    const attempt = ensureIdentity('u1', 'BASE', register, passphrase);
    if (required) await expect(attempt).rejects.toThrow('passphrase required to unlock device keys');
    else await expect(attempt).rejects.toThrow();
    // Each cause has its own error, so the screens can ask for the passphrase again.
    await expect(attempt).rejects.toBeInstanceOf(required ? PassphraseRequiredError : WrongPassphraseError);
    expect(register).not.toHaveBeenCalled();
    expect(storage.getItem(identityStorageKey('u1'))).toBe(before);
  });

  it('returns a stored identity in its own profile, whatever profile is asked for', async () => {
    await ensureIdentity('u1', 'BASE', register);
    const identity = await ensureIdentity('u1', 'ULTRA', register);
    expect(identity.profile).toBe('BASE');
    expect(identity.kemPublicKey.length).toBe(800);
  });

  it('keeps the keys when registration fails, and registers those same keys on the next call', async () => {
    register.mockRejectedValueOnce(new Error('device limit reached'));
    await expect(ensureIdentity('u1', 'STRONG', register)).rejects.toThrow('device limit reached');
    expect(await loadIdentity('u1')).toBeNull();
    const identity = await ensureIdentity('u1', 'STRONG', register);
    expect(register).toHaveBeenCalledTimes(2);
    expect(register.mock.calls[1]).toEqual(register.mock.calls[0]);
    expect((await loadIdentity('u1'))!.deviceId).toBe(identity.deviceId);
  });

  it('keeps a device id given as a number as a number', async () => {
    register.mockResolvedValueOnce(42);
    await ensureIdentity('u1', 'BASE', register);
    expect((await loadIdentity('u1'))!.deviceId).toBe(42);
  });

  it('keeps separate identities per user id, and takes the user id from the caller', async () => {
    const a = await ensureIdentity('u1', 'BASE', register);
    const b = await ensureIdentity('u2', 'BASE', register);
    expect(a.deviceId).not.toBe(b.deviceId);
    storage.setItem(identityStorageKey('u3'), JSON.stringify(await storedEntry('u1')));
    expect((await loadIdentity('u3'))!.userId).toBe('u3');
  });
});

describe('a page that goes away while its device is being registered', () => {
  /** The page's next start: the same storage, with every module loaded afresh. */
  const nextStart = async () => {
    vi.resetModules();
    ({ ensureIdentity, loadIdentity, identityStorageKey } = await import('./identity'));
    ({ readSecret } = await import('./secureStore'));
  };

  it.each([
    ['unlocked', undefined],
    ['locked under a passphrase', 'correct horse'],
  ])(
    'has its keys stored %s before the registration, and its next start registers those same keys',
    async (_, passphrase) => {
      // The registration reaches the server, and the page goes away before its answer.
      let seen: { entry: Record<string, unknown>; sealed: string } | undefined;
      register.mockImplementationOnce(async () => {
        const entry = await storedEntry('u1');
        seen = {
          entry: passphrase ? JSON.parse(utf8Decode(await unlockBytes(passphrase, entry.enc))) : entry,
          sealed: storage.getItem(identityStorageKey('u1'))!,
        };
        return new Promise<string>(() => undefined);
      });
      void ensureIdentity('u1', 'STRONG', register, passphrase);
      await vi.waitFor(() => expect(seen).toBeDefined());
      const [kemPub, sigPub, profile] = register.mock.calls[0]!;
      expect(seen!.entry).toMatchObject({ registered: false, profile: 'STRONG', kemPub, sigPub });
      expect(seen!.entry).not.toHaveProperty('deviceId');
      expect(seen!.sealed).toMatch(/^\{"seal":/);
      expect(seen!.sealed).not.toContain(kemPub.slice(0, 40));

      await nextStart();
      expect(await loadIdentity('u1', passphrase)).toBeNull();
      register.mockResolvedValueOnce('dev-first');
      const identity = await ensureIdentity('u1', 'BASE', register, passphrase);
      expect(register).toHaveBeenCalledTimes(2);
      expect(register.mock.calls[1]).toEqual([kemPub, sigPub, profile]);
      expect(identity).toMatchObject({ deviceId: 'dev-first', profile: 'STRONG', encrypted: passphrase !== undefined });
      expect(base64Encode(identity.kemPublicKey)).toBe(kemPub);

      // Registered now, in the form every earlier entry had; later starts register nothing.
      const entry = await storedEntry('u1');
      const stored = passphrase ? JSON.parse(utf8Decode(await unlockBytes(passphrase, entry.enc))) : entry;
      expect(Object.keys(stored)).toEqual(['deviceId', 'profile', 'kemPub', 'kemSec', 'sigPub', 'sigSec']);
      await nextStart();
      expect(publicParts((await ensureIdentity('u1', 'STRONG', register, passphrase))!)).toEqual(publicParts(identity));
      expect(register).toHaveBeenCalledTimes(2);
    },
  );

  it.each([
    ['keys stored locked, without the passphrase', 'pw', undefined, 'PassphraseRequiredError'],
    ['keys stored locked, with another passphrase', 'pw', 'other', 'WrongPassphraseError'],
  ])('registers nothing for %s', async (_, lockedWith, given, errorName) => {
    register.mockRejectedValueOnce(new Error('offline'));
    await expect(ensureIdentity('u1', 'STRONG', register, lockedWith)).rejects.toThrow('offline');
    const before = storage.getItem(identityStorageKey('u1'));
    await expect(ensureIdentity('u1', 'STRONG', register, given)).rejects.toMatchObject({ name: errorName });
    expect(register).toHaveBeenCalledTimes(1);
    expect(storage.getItem(identityStorageKey('u1'))).toBe(before);
  });

  it('keeps keys stored unlocked unlocked when a passphrase is given at their registration', async () => {
    register.mockRejectedValueOnce(new Error('offline'));
    await expect(ensureIdentity('u1', 'BASE', register)).rejects.toThrow('offline');
    const identity = await ensureIdentity('u1', 'BASE', register, 'later passphrase');
    expect(identity.encrypted).toBe(false);
    expect(Object.keys(await storedEntry('u1'))).toContain('deviceId');
    expect((await loadIdentity('u1'))!.deviceId).toBe(identity.deviceId);
  });
});

describe('a tab that sets up the identity after another tab of the browser', () => {
  // A tab reads local storage from a copy of its own, which may not yet hold what another tab
  // wrote before it passed the set-up lock on: here, the entry as it stood before that write.
  it.each([
    ['holds no entry yet', false],
    ['still holds the keys before their registration', true],
  ])('loads the identity the other tab registered when its local storage %s', async (_, registrationFailedFirst) => {
    const entry = identityStorageKey('u1');
    let before: string | null = null;
    if (registrationFailedFirst) {
      register.mockRejectedValueOnce(new Error('offline'));
      await expect(ensureIdentity('u1', 'STRONG', register)).rejects.toThrow('offline');
      before = storage.getItem(entry);
    }
    const first = await ensureIdentity('u1', 'STRONG', register);
    const calls = register.mock.calls.length;

    // The other tab: its own modules, and its local storage one write behind.
    if (before === null) storage.removeItem(entry);
    else storage.setItem(entry, before);
    vi.resetModules();
    const other = await import('./identity');
    const second = await other.ensureIdentity('u1', 'STRONG', register);
    expect(register).toHaveBeenCalledTimes(calls);
    expect(publicParts(second)).toEqual(publicParts(first));
  });
});

describe('identity at rest', () => {
  it('writes no key material in the clear, and cannot be read once the storage key is gone', async () => {
    const identity = await ensureIdentity('u1', 'STRONG', register);
    const stored = storage.getItem(identityStorageKey('u1'))!;
    for (const key of [identity.kemSecretKey, identity.sigSecretKey, identity.kemPublicKey]) {
      expect(stored).not.toContain(base64Encode(key).slice(0, 40));
    }

    loseIndexedDb();
    register.mockClear();
    await expect(ensureIdentity('u1', 'STRONG', register)).rejects.toBeInstanceOf(SealedEntryError);
    expect(register).not.toHaveBeenCalled();
    expect(storage.getItem(identityStorageKey('u1'))).toBe(stored);
  });

  it('seals the passphrase lock as well', async () => {
    await ensureIdentity('u1', 'BASE', register, 'pass');
    expect(storage.getItem(identityStorageKey('u1'))).not.toContain('salt_b64');
  });

  it('keeps the identity in memory only when IndexedDB is unavailable', async () => {
    withoutIndexedDb();
    const identity = await ensureIdentity('u1', 'BASE', register, 'pass');
    expect(storage.length).toBe(0);
    expect((await loadIdentity('u1', 'pass'))!.deviceId).toBe(identity.deviceId);
  });

  it('reads an entry stored without the seal in either form', async () => {
    const identity = await ensureIdentity('u1', 'BASE', register);
    const clear = JSON.stringify(await storedEntry('u1'));
    storage.setItem(identityStorageKey('u2'), clear);
    storage.setItem(identityStorageKey('u3'), JSON.stringify({ enc: await lockBytes('pw', utf8Encode(clear)) }));
    storage.setItem(identityStorageKey('u4'), JSON.stringify({ enc: 0, ...JSON.parse(clear) }));
    expect((await loadIdentity('u2'))!.encrypted).toBe(false);
    expect(publicParts((await loadIdentity('u3', 'pw'))!)).toEqual(
      publicParts({ ...identity, userId: 'u3', encrypted: true }),
    );
    expect((await loadIdentity('u4'))!.deviceId).toBe(identity.deviceId);
    storage.setItem(identityStorageKey('u5'), '');
    expect(await loadIdentity('u5')).toBeNull();
    storage.setItem(identityStorageKey('u6'), '{not json');
    await expect(loadIdentity('u6')).rejects.toThrow();
  });
});

describe('passphrase lock', () => {
  it('draws fresh salt and vector for every lock', async () => {
    const bytes = utf8Encode('the same bytes');
    const [a, b] = [await lockBytes('pw', bytes), await lockBytes('pw', bytes)];
    expect(base64Decode(a.salt_b64).length).toBe(16);
    expect(base64Decode(a.nonce_b64).length).toBe(12);
    expect(a.salt_b64).not.toBe(b.salt_b64);
    expect(a.nonce_b64).not.toBe(b.nonce_b64);
    expect(a.ct_b64).not.toBe(b.ct_b64);
    expect(utf8Decode(await unlockBytes('pw', b))).toBe('the same bytes');
  });

  it('uses the passphrase exactly as given, without trimming or normalising', async () => {
    const blob = await lockBytes('e\u0301 ', utf8Encode('x'));
    await expect(unlockBytes('\u00e9 ', blob)).rejects.toThrow();
    await expect(unlockBytes('e\u0301', blob)).rejects.toThrow();
    expect(utf8Decode(await unlockBytes('e\u0301 ', blob))).toBe('x');
  });

  it('tells a refused passphrase, or an altered locked value, by its own error', async () => {
    const blob = await lockBytes('pw', utf8Encode('x'));
    const altered = base64Decode(blob.ct_b64);
    altered[0]! ^= 1;
    await expect(unlockBytes('other', blob)).rejects.toBeInstanceOf(WrongPassphraseError);
    await expect(unlockBytes('pw', { ...blob, ct_b64: base64Encode(altered) })).rejects.toThrow(
      'the passphrase does not unlock the device keys',
    );
  });
});
