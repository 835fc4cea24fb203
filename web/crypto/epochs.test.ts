import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChannelDeviceKey, EpochKeyRecord } from '../wire/records';
import {
  cacheEpochSecret,
  readCachedEpochSecret,
  distributeEpochSecret,
  ensureEpochSecret,
  EpochCopyError,
  epochSecretCache,
  type EpochKeyServer,
  fetchEpochSecret,
  newEpochSecret,
  shareEpochSecretWithNewDevices,
  unwrapEpochSecret,
  wrapEpochSecret,
} from './epochs';
import { generateDeviceKeys, loadIdentity, saveIdentity, type DeviceIdentity } from './identity';
import { base64Decode, base64Encode } from './encodings';
import type { SecurityProfile } from './postQuantum';
import { readSecret, writeSecret } from './secureStore';
import { freshBrowserStorage, loseIndexedDb, withoutIndexedDb, type MemoryStorage } from './testing/browserStorage';

function makeIdentity(userId: string, deviceId: string, profile: SecurityProfile = 'BASE'): DeviceIdentity {
  return { userId, deviceId, ...generateDeviceKeys(profile), encrypted: false };
}

const deviceKey = (identity: DeviceIdentity): ChannelDeviceKey => ({
  device_id: identity.deviceId as string,
  user_id: identity.userId,
  profile: identity.profile,
  kem_public_key_b64: base64Encode(identity.kemPublicKey),
  sig_public_key_b64: base64Encode(identity.sigPublicKey),
});

// Keys made once: ML-KEM key generation is the slow part of these tests.
const creator = makeIdentity('u1', 'd1');
const creatorSecondDevice = makeIdentity('u1', 'd1b', 'ULTRA');
const member = makeIdentity('u2', 'd2', 'STRONG');
// Keys of the same profile as the creator's first device, which that device cannot open.
const stranger = makeIdentity('u3', 'd3');

// The server's side of the three operations: device list and stored copies per channel epoch.
let devices: ChannelDeviceKey[];
let stored: Map<string, EpochKeyRecord[]>;
let storage: MemoryStorage;
const epochKeys = vi.fn<EpochKeyServer['epochKeys']>();
const channelKeys = vi.fn<EpochKeyServer['channelKeys']>();
const distributeEpochKeys = vi.fn<EpochKeyServer['distributeEpochKeys']>();
const distributeNewEpochKeys = vi.fn<EpochKeyServer['distributeNewEpochKeys']>();
const server: EpochKeyServer = { epochKeys, channelKeys, distributeEpochKeys, distributeNewEpochKeys };

beforeEach(() => {
  storage = freshBrowserStorage();
  epochSecretCache.clear();
  devices = [deviceKey(creator), deviceKey(member)];
  stored = new Map();
  epochKeys.mockReset().mockImplementation(async (channelId, epoch) => stored.get(`${channelId}/${epoch}`) ?? []);
  channelKeys.mockReset().mockImplementation(async () => devices);
  distributeEpochKeys.mockReset().mockImplementation(async (channelId, epoch, records) => {
    stored.set(`${channelId}/${epoch}`, [...(stored.get(`${channelId}/${epoch}`) ?? []), ...records]);
    return { ok: true };
  });
  // As the server does: first copies only for an epoch without any.
  distributeNewEpochKeys.mockReset().mockImplementation(async (channelId, epoch, records) => {
    if (stored.get(`${channelId}/${epoch}`)?.length) return false;
    stored.set(`${channelId}/${epoch}`, records);
    return true;
  });
});

// The same base64 with its first character changed, so the bytes differ.
const flipFirst = (b64: string) => (b64[0] === 'A' ? 'B' : 'A') + b64.slice(1);

// A page reload: the memory level goes, local storage stays.
const reloadPage = () => epochSecretCache.clear();

describe('wrapping an epoch secret for one device', () => {
  it.each([
    ['BASE', 768],
    ['STRONG', 1088],
    ['ULTRA', 1568],
  ] as const)('%s: a record that only its device opens', (profile, kemCtLength) => {
    const device = profile === 'BASE' ? creator : profile === 'STRONG' ? member : creatorSecondDevice;
    const secret = newEpochSecret();
    const record = wrapEpochSecret(profile, device.kemPublicKey, device.deviceId, 'c1', 3, secret);
    expect(Object.keys(record)).toEqual(['device_id', 'kem_ct_b64', 'nonce_b64', 'wrapped_b64']);
    expect(record.device_id).toBe(device.deviceId);
    expect(base64Decode(record.kem_ct_b64).length).toBe(kemCtLength);
    expect(base64Decode(record.nonce_b64).length).toBe(12);
    expect(record.wrapped_b64.length).toBe(64);
    expect(unwrapEpochSecret(profile, device.kemSecretKey, device.deviceId, 'c1', 3, record)).toEqual(secret);
  });

  it('draws fresh randomness for every copy', () => {
    const secret = newEpochSecret();
    const a = wrapEpochSecret('BASE', creator.kemPublicKey, 'd1', 'c1', 3, secret);
    const b = wrapEpochSecret('BASE', creator.kemPublicKey, 'd1', 'c1', 3, secret);
    expect(a.kem_ct_b64).not.toBe(b.kem_ct_b64);
    expect(a.nonce_b64).not.toBe(b.nonce_b64);
    expect(a.wrapped_b64).not.toBe(b.wrapped_b64);
    expect(unwrapEpochSecret('BASE', creator.kemSecretKey, 'd1', 'c1', 3, b)).toEqual(secret);
  });

  it.each([
    ['another channel', 'c2', 3, 'd1'],
    ['another epoch', 'c1', 4, 'd1'],
    ['another device id', 'c1', 3, 'd9'],
  ])('refuses to open under %s', (_, channelId, epoch, deviceId) => {
    const record = wrapEpochSecret('BASE', creator.kemPublicKey, 'd1', 'c1', 3, newEpochSecret());
    expect(() => unwrapEpochSecret('BASE', creator.kemSecretKey, deviceId, channelId, epoch, record)).toThrow();
  });
});

describe('ensureEpochSecret', () => {
  it('lets the creator make a secret, post one copy per listed device in one request, and cache it', async () => {
    devices = [deviceKey(member), deviceKey(creator), deviceKey(creatorSecondDevice)];
    const secret = await ensureEpochSecret(server, creator, 'c1', 3, true);
    expect(secret?.length).toBe(32);
    expect(distributeNewEpochKeys).toHaveBeenCalledTimes(1);
    const [, , records] = distributeNewEpochKeys.mock.calls[0]!;
    expect(records.map((r) => r.device_id)).toEqual(['d2', 'd1', 'd1b']);
    for (const [record, device] of [
      [records[0]!, member],
      [records[1]!, creator],
      [records[2]!, creatorSecondDevice],
    ] as const) {
      expect(unwrapEpochSecret(device.profile, device.kemSecretKey, device.deviceId, 'c1', 3, record)).toEqual(secret);
    }
    expect(await readSecret('velmio.ges.u1.c1.3')).toBe(base64Encode(secret!));
    expect(storage.getItem('velmio.ges.u1.c1.3')).not.toContain(base64Encode(secret!));

    // The member's device opens its copy and caches it under its own user id.
    reloadPage();
    expect(await ensureEpochSecret(server, member, 'c1', 3, false)).toEqual(secret);
    expect((await readSecret('velmio.ges.u2.c1.3'))!.length).toBe(44);
  });

  it('answers null for a member without a copy, and posts and caches nothing', async () => {
    expect(await ensureEpochSecret(server, member, 'c1', 3, false)).toBeNull();
    expect(await ensureEpochSecret(server, member, 'c1', 3, false)).toBeNull();
    expect(epochKeys).toHaveBeenCalledTimes(2);
    expect(distributeNewEpochKeys).not.toHaveBeenCalled();
    expect(distributeEpochKeys).not.toHaveBeenCalled();
    expect(storage.length).toBe(0);
  });

  it('answers from the cache without a request, also after a page reload and for another user of the page', async () => {
    const secret = await ensureEpochSecret(server, creator, 'c1', 3, true);
    epochKeys.mockClear();
    expect(await fetchEpochSecret(server, creator, 'c1', 3)).toEqual(secret);
    // A secret cached by an earlier user of the page serves a later one from memory.
    expect(await fetchEpochSecret(server, member, 'c1', 3)).toEqual(secret);
    reloadPage();
    expect(await fetchEpochSecret(server, creator, 'c1', 3)).toEqual(secret);
    expect(epochKeys).not.toHaveBeenCalled();
  });

  it('opens the first copy listed for this device', async () => {
    const first = newEpochSecret();
    const second = newEpochSecret();
    stored.set('c1/3', [
      wrapEpochSecret('STRONG', member.kemPublicKey, 'd2', 'c1', 3, newEpochSecret()),
      wrapEpochSecret('BASE', creator.kemPublicKey, 'd1', 'c1', 3, first),
      wrapEpochSecret('BASE', creator.kemPublicKey, 'd1', 'c1', 3, second),
    ]);
    expect(await fetchEpochSecret(server, creator, 'c1', 3)).toEqual(first);
  });

  it('fails, and creates nothing, when this device has a copy that does not open', async () => {
    const good = wrapEpochSecret('BASE', creator.kemPublicKey, 'd1', 'c1', 3, newEpochSecret());
    // A copy made for another epoch, filed under this one.
    stored.set('c1/3', [{ ...wrapEpochSecret('BASE', creator.kemPublicKey, 'd1', 'c1', 4, newEpochSecret()) }, good]);
    await expect(ensureEpochSecret(server, creator, 'c1', 3, true)).rejects.toThrow();
    expect(distributeNewEpochKeys).not.toHaveBeenCalled();
    expect(epochSecretCache.size).toBe(0);
    expect(storage.length).toBe(0);
  });

  it.each<[string, (copy: EpochKeyRecord) => EpochKeyRecord]>([
    ['altered on the way', (copy) => ({ ...copy, wrapped_b64: flipFirst(copy.wrapped_b64) })],
    ['wrapped for other keys', () => wrapEpochSecret('BASE', stranger.kemPublicKey, 'd1', 'c1', 3, newEpochSecret())],
    ['cut short', (copy) => ({ ...copy, kem_ct_b64: copy.kem_ct_b64.slice(0, 40) })],
    ['not base64', (copy) => ({ ...copy, nonce_b64: '**' })],
  ])('says that this device’s copy cannot be opened when it is %s, for a member and the creator', async (_, spoil) => {
    stored.set('c1/3', [spoil(wrapEpochSecret('BASE', creator.kemPublicKey, 'd1', 'c1', 3, newEpochSecret()))]);
    for (const mayCreate of [false, true]) {
      const failure = ensureEpochSecret(server, creator, 'c1', 3, mayCreate);
      await expect(failure).rejects.toBeInstanceOf(EpochCopyError);
      await expect(failure).rejects.toThrow("this device's copy of the group key cannot be opened");
    }
    await expect(fetchEpochSecret(server, creator, 'c1', 3)).rejects.toBeInstanceOf(EpochCopyError);
    expect(distributeNewEpochKeys).not.toHaveBeenCalled();
  });

  it('posts an empty list and still caches the secret when the server lists no device', async () => {
    devices = [];
    const secret = await ensureEpochSecret(server, creator, 'c1', 0, true);
    expect(distributeNewEpochKeys).toHaveBeenCalledWith('c1', 0, []);
    expect(await readSecret('velmio.ges.u1.c1.0')).toBe(base64Encode(secret!));
  });

  it.each([
    ['a profile that is not one', { profile: 'base' as SecurityProfile }],
    ['a key that is not base64', { kem_public_key_b64: 'not*base64' }],
    ['a key of the wrong length', { kem_public_key_b64: base64Encode(new Uint8Array(801)) }],
  ])('posts nothing and keeps no secret when a listed device has %s', async (_, change) => {
    devices = [deviceKey(creator), { ...deviceKey(member), ...change }];
    await expect(ensureEpochSecret(server, creator, 'c1', 3, true)).rejects.toThrow();
    expect(distributeNewEpochKeys).not.toHaveBeenCalled();
    expect(epochSecretCache.size).toBe(0);
  });

  it('keeps no secret when the post is refused, and starts again on the next call', async () => {
    distributeNewEpochKeys.mockRejectedValueOnce(new Error('forbidden'));
    await expect(ensureEpochSecret(server, creator, 'c1', 3, true)).rejects.toThrow('forbidden');
    expect(epochSecretCache.size).toBe(0);
    expect(storage.length).toBe(0);
    const secret = await ensureEpochSecret(server, creator, 'c1', 3, true);
    expect(distributeNewEpochKeys).toHaveBeenCalledTimes(2);
    expect(await fetchEpochSecret(server, member, 'c1', 3)).toEqual(secret);
  });

  it('shares the same secret again with every listed device and counts the copies', async () => {
    devices = [deviceKey(creator)];
    const secret = (await ensureEpochSecret(server, creator, 'c1', 3, true))!;
    devices = [deviceKey(creator), deviceKey(member)];
    expect(await distributeEpochSecret(server, creator, 'c1', 3, secret)).toBe(2);
    reloadPage();
    expect(await fetchEpochSecret(server, member, 'c1', 3)).toEqual(secret);
  });

  it('passes a failed server request out and creates nothing', async () => {
    epochKeys.mockRejectedValueOnce(new Error('Bad Gateway'));
    await expect(ensureEpochSecret(server, creator, 'c1', 3, true)).rejects.toThrow('Bad Gateway');
    expect(channelKeys).not.toHaveBeenCalled();
  });
});

describe('one secret per epoch, whichever device keys it', () => {
  const secondDevicesSecret = async () => {
    const secret = newEpochSecret();
    const listed = [deviceKey(creatorSecondDevice), deviceKey(member)];
    const records = listed.map((d) =>
      wrapEpochSecret(d.profile, base64Decode(d.kem_public_key_b64), d.device_id, 'c1', 3, secret),
    );
    stored.set('c1/3', records);
    return secret;
  };

  it.each([
    ['the server already holds a copy for another device', async () => void (await secondDevicesSecret())],
    [
      'another device keys the epoch between the lookup and the post',
      async () => {
        epochKeys.mockResolvedValueOnce([]);
        await secondDevicesSecret();
      },
    ],
  ])('makes the creator’s device wait, as a member does, when %s', async (_, keyedElsewhere) => {
    await keyedElsewhere();
    expect(await ensureEpochSecret(server, creator, 'c1', 3, true)).toBeNull();
    expect(distributeEpochKeys).not.toHaveBeenCalled();
    expect(stored.get('c1/3')!.map((r) => r.device_id)).toEqual(['d1b', 'd2']);
    expect(epochSecretCache.size).toBe(0);
    expect(storage.keys().filter((k) => k.startsWith('velmio.ges.'))).toEqual([]);
  });

  it('reaches a creator’s device that waited once the device holding it shares it again', async () => {
    const secret = await secondDevicesSecret();
    expect(await ensureEpochSecret(server, creator, 'c1', 3, true)).toBeNull();
    devices = [deviceKey(creatorSecondDevice), deviceKey(member), deviceKey(creator)];
    expect(await shareEpochSecretWithNewDevices(server, creatorSecondDevice, 'c1', 3, secret, devices)).toBe(3);
    expect(await ensureEpochSecret(server, creator, 'c1', 3, true)).toEqual(secret);
    expect(distributeNewEpochKeys).not.toHaveBeenCalled();
  });

  it('shares again once per device that was not shared with, and remembers it across page loads', async () => {
    const secret = (await ensureEpochSecret(server, creator, 'c1', 3, true))!;
    const share = () => shareEpochSecretWithNewDevices(server, creator, 'c1', 3, secret, devices);
    expect(await share()).toBe(0);

    devices = [...devices, deviceKey(creatorSecondDevice)];
    expect(await share()).toBe(3);
    expect(await fetchEpochSecret(server, creatorSecondDevice, 'c1', 3)).toEqual(secret);
    reloadPage();
    expect(await share()).toBe(0);
    expect(distributeEpochKeys).toHaveBeenCalledTimes(1);

    // A device the creator shared with by adding a member counts as shared with too.
    const membersLaterDevice = makeIdentity('u2', 'd2b');
    devices = [...devices, deviceKey(membersLaterDevice)];
    expect(await distributeEpochSecret(server, creator, 'c1', 3, secret)).toBe(4);
    expect(await share()).toBe(0);
    expect(distributeEpochKeys).toHaveBeenCalledTimes(2);
  });
});

describe('the epoch-secret cache at rest', () => {
  it('holds the secret in memory when local storage refuses the write, and reports the failure', async () => {
    const secret = newEpochSecret();
    storage.failWrites = true;
    await expect(cacheEpochSecret(creator, 'c1', 3, secret)).rejects.toThrow();
    expect(await fetchEpochSecret(server, creator, 'c1', 3)).toEqual(secret);
  });

  it('treats a value sealed under a lost storage key as a miss and asks the server again', async () => {
    const secret = await ensureEpochSecret(server, creator, 'c1', 3, true);
    reloadPage();
    loseIndexedDb();
    epochKeys.mockClear();
    expect(await fetchEpochSecret(server, creator, 'c1', 3)).toEqual(secret);
    expect(epochKeys).toHaveBeenCalledTimes(1);
  });

  it('fails on a stored value that is not base64', async () => {
    storage.setItem('velmio.ges.u1.c1.3', '**');
    await expect(fetchEpochSecret(server, creator, 'c1', 3)).rejects.toThrow();
    expect(epochKeys).not.toHaveBeenCalled();
  });

  describe('of an identity locked with a passphrase', () => {
    const PASSPHRASE = 'correct horse battery staple';
    // The creator's keys under another user id, stored locked as a passphrase sign-in stores them.
    const lockedUser = async () => {
      await saveIdentity('u7', { ...creator, userId: 'u7', encrypted: true }, PASSPHRASE);
      return (await loadIdentity('u7', PASSPHRASE))!;
    };

    it('is sealed so that the profile’s stored values open nothing of it without the unlocked identity', async () => {
      const locked = await lockedUser();
      expect(locked.encrypted).toBe(true);
      const secret = (await ensureEpochSecret(server, locked, 'c1', 3, true))!;
      reloadPage();
      expect(await fetchEpochSecret(server, member, 'c1', 3)).toEqual(secret);

      // Whoever copies the profile holds local storage and, in IndexedDB, the installation
      // storage key, which opens every sealed value.
      const opened = new Map<string, string | null>();
      for (const entry of storage.keys()) opened.set(entry, await readSecret(entry));
      expect(opened.get('velmio.ges.u2.c1.3')).toBe(base64Encode(secret));
      expect(JSON.parse(opened.get('velmio.identity.u7')!)).toEqual({ enc: expect.any(Object) });
      const lockedEntry = JSON.parse(opened.get('velmio.ges.u7.c1.3')!);
      expect(lockedEntry).toEqual({ enc: { v: 1, nonce_b64: expect.any(String), ct_b64: expect.any(String) } });
      expect(base64Decode(lockedEntry.enc.ct_b64)).toHaveLength(48);
      for (const [entry, text] of opened) {
        if (entry.includes('.u7.')) expect(text).not.toContain(base64Encode(secret));
      }

      // Nothing but the unlocked identity opens it; others find no cached secret.
      reloadPage();
      const stranger = { ...makeIdentity('u7', locked.deviceId as string), encrypted: true };
      expect(await readCachedEpochSecret(stranger, 'c1', 3)).toBeNull();
      expect(await readCachedEpochSecret({ ...locked, encrypted: false }, 'c1', 3)).toBeNull();
      expect(await readCachedEpochSecret(await lockedUser(), 'c1', 3)).toEqual(secret);
    });

    it('seals again a secret it cached before it had a seal of its own', async () => {
      const locked = await lockedUser();
      const secret = newEpochSecret();
      await writeSecret('velmio.ges.u7.c1.3', base64Encode(secret));
      expect(await readCachedEpochSecret(locked, 'c1', 3)).toEqual(secret);
      expect(JSON.parse((await readSecret('velmio.ges.u7.c1.3'))!)).toEqual({ enc: expect.any(Object) });
      reloadPage();
      expect(await readCachedEpochSecret(locked, 'c1', 3)).toEqual(secret);
    });
  });

  it('writes no secret to local storage when IndexedDB is unavailable', async () => {
    withoutIndexedDb();
    // A channel of its own: what stays in this page's memory must not meet the other tests.
    const secret = await ensureEpochSecret(server, creator, 'c-memory', 3, true);
    expect(storage.keys()).toEqual(['velmio.ges-shared.u1.c-memory.3']);
    expect(await fetchEpochSecret(server, creator, 'c-memory', 3)).toEqual(secret);
  });
});
