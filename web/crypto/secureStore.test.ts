import { beforeEach, describe, expect, it, vi } from 'vitest';
import { freshBrowserStorage, loseIndexedDb, withoutIndexedDb, type MemoryStorage } from './testing/browserStorage';

// Each import stands for one page load: module state (the remembered key, memory-only
// secrets) starts empty, while local storage and IndexedDB persist.
async function loadPage() {
  vi.resetModules();
  return import('./secureStore');
}

let storage: MemoryStorage;
beforeEach(() => {
  storage = freshBrowserStorage();
});

describe('secrets at rest', () => {
  it('seals under a non-extractable key kept in IndexedDB, which a later page load reuses', async () => {
    const first = await loadPage();
    const key = await first.getStorageKey();
    expect(key?.extractable).toBe(false);
    expect(key?.algorithm).toMatchObject({ name: 'AES-GCM', length: 256 });

    await first.writeSecret('velmio.ges.u1.c1.0', 'c2VjcmV0IHRleHQ=');
    const stored = storage.getItem('velmio.ges.u1.c1.0')!;
    expect(stored).not.toContain('c2VjcmV0IHRleHQ');
    expect(JSON.parse(stored)).toEqual({ seal: { v: 1, nonce_b64: expect.any(String), ct_b64: expect.any(String) } });

    const later = await loadPage();
    expect(await later.readSecret('velmio.ges.u1.c1.0')).toBe('c2VjcmV0IHRleHQ=');
  });

  it('makes one key when two pages start at once', async () => {
    const [a, b] = [await loadPage(), await loadPage()];
    await Promise.all([a.getStorageKey(), b.getStorageKey()]);
    await a.writeSecret('velmio.identity.u1', 'from a');
    expect(await b.readSecret('velmio.identity.u1')).toBe('from a');
  });

  it('cannot open a sealed value without its storage key, or under another entry name', async () => {
    const page = await loadPage();
    await page.writeSecret('velmio.identity.u1', 'secret');
    storage.setItem('velmio.identity.u2', storage.getItem('velmio.identity.u1')!);
    await expect(page.readSecret('velmio.identity.u2')).rejects.toBeInstanceOf(page.SealedEntryError);

    loseIndexedDb();
    const afterLoss = await loadPage();
    await expect(afterLoss.readSecret('velmio.identity.u1')).rejects.toBeInstanceOf(afterLoss.SealedEntryError);
    withoutIndexedDb();
    await expect(afterLoss.readSecret('velmio.identity.u1')).rejects.toBeInstanceOf(afterLoss.SealedEntryError);
  });

  it('keeps secrets in memory only, writing nothing, when IndexedDB is unavailable', async () => {
    withoutIndexedDb();
    const page = await loadPage();
    expect(await page.getStorageKey()).toBeNull();
    await page.writeSecret('velmio.identity.u1', 'secret');
    expect(storage.length).toBe(0);
    expect(await page.readSecret('velmio.identity.u1')).toBe('secret');
    expect(await (await loadPage()).readSecret('velmio.identity.u1')).toBeNull();
  });

  it('reads a value that is not sealed as it stands', async () => {
    const page = await loadPage();
    storage.setItem('velmio.ges.u1.c1.0', 'AAAA');
    expect(await page.readSecret('velmio.ges.u1.c1.0')).toBe('AAAA');
    expect(await page.readSecret('velmio.ges.u1.c1.1')).toBeNull();
  });
});
