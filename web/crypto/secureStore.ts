// Secrets at rest. The device identity entry and cached epoch secrets are sealed with AES-256-GCM
// under an installation storage key before they reach local storage: a non-extractable Web Crypto
// key, made on first use and kept in IndexedDB, so the stored text alone never reveals a secret.
// Without IndexedDB there is no safe place for the key, and secrets stay in this page's memory.
//
// A tab reads local storage from a copy of its own, which another tab's writes reach a moment
// later, even after a lock the writer held has passed to the reader. An entry that tabs take
// turns to set up (the device identity) is therefore also kept, sealed the same way, in
// IndexedDB, which every tab reads as last written.
import { base64Decode, base64Encode, randomBytes, utf8Decode, utf8Encode } from './encodings';

const DB_NAME = 'velmio-secure-store';
const DB_STORE = 'keys';
const STORAGE_KEY_ID = 'storage-key';

/** A stored secret that exists but cannot be opened here (storage key missing, replaced or value damaged). */
export class SealedEntryError extends Error {
  constructor(entry: string, cause?: unknown) {
    super(`stored secret ${entry} cannot be opened with this installation's storage key`);
    this.name = 'SealedEntryError';
    if (cause !== undefined) (this as { cause?: unknown }).cause = cause;
  }
}

interface SealRecord {
  v: 1;
  nonce_b64: string;
  ct_b64: string;
}

// Secrets of this page that had nowhere safe to go, by local-storage key.
const memoryOnly = new Map<string, string>();

let cached: { factory: IDBFactory; key: Promise<CryptoKey> } | null = null;

/** The page's IndexedDB, looked up at each use (tests replace it), or undefined where there is none. */
const indexedDbFactory = () => (globalThis as { indexedDB?: IDBFactory }).indexedDB;

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

function openDb(factory: IDBFactory): Promise<IDBDatabase> {
  const open = factory.open(DB_NAME, 1);
  open.onupgradeneeded = () => {
    if (!open.result.objectStoreNames.contains(DB_STORE)) open.result.createObjectStore(DB_STORE);
  };
  return request(open);
}

async function loadOrCreateStorageKey(factory: IDBFactory): Promise<CryptoKey> {
  const db = await openDb(factory);
  try {
    // Made before the transaction: an await on anything but IndexedDB would end it early.
    const fresh = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
    return await new Promise<CryptoKey>((resolve, reject) => {
      // One read-write transaction, so two pages starting at once agree on a single key.
      const tx = db.transaction(DB_STORE, 'readwrite');
      const store = tx.objectStore(DB_STORE);
      let chosen: CryptoKey = fresh;
      const get = store.get(STORAGE_KEY_ID);
      get.onsuccess = () => {
        if (get.result instanceof CryptoKey) chosen = get.result;
        else store.put(fresh, STORAGE_KEY_ID);
      };
      tx.oncomplete = () => resolve(chosen);
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error ?? new Error('storage key transaction aborted'));
    });
  } finally {
    db.close();
  }
}

/** One request on the store, in a transaction of its own: its result once that is committed. */
async function inStore<T>(
  factory: IDBFactory,
  mode: IDBTransactionMode,
  ask: (store: IDBObjectStore) => IDBRequest<T>,
): Promise<T> {
  const db = await openDb(factory);
  try {
    return await new Promise<T>((resolve, reject) => {
      const tx = db.transaction(DB_STORE, mode);
      const req = ask(tx.objectStore(DB_STORE));
      tx.oncomplete = () => resolve(req.result);
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error ?? new Error('secure store transaction aborted'));
    });
  } finally {
    db.close();
  }
}

// Where the copy of an entry that tabs share is kept, beside the storage key.
const sharedCopyId = (entry: string) => `entry:${entry}`;

/** The sealed value of the entry's shared copy; null when there is none or it cannot be read. */
async function readSharedCopy(entry: string): Promise<string | null> {
  const factory = indexedDbFactory();
  if (!factory) return null;
  const value = await inStore(factory, 'readonly', (store) => store.get(sharedCopyId(entry))).catch(() => undefined);
  return typeof value === 'string' ? value : null;
}

/** Puts the sealed value as the entry's shared copy; a copy that cannot be put is removed, never left stale. */
async function writeSharedCopy(entry: string, sealed: string): Promise<void> {
  const factory = indexedDbFactory();
  if (!factory) return;
  await inStore(factory, 'readwrite', (store) => store.put(sealed, sharedCopyId(entry))).catch(() =>
    inStore(factory, 'readwrite', (store) => store.delete(sharedCopyId(entry))).catch(() => undefined),
  );
}

/** How an entry is kept. */
export interface SecretOptions {
  /** Read as the browser's other tabs last wrote it (see the top of this file). */
  acrossTabs?: boolean;
}

/** The installation storage key, or null when IndexedDB is unavailable. */
export async function getStorageKey(): Promise<CryptoKey | null> {
  const factory = indexedDbFactory();
  if (!factory) return null;
  if (!cached || cached.factory !== factory) {
    const entry = { factory, key: loadOrCreateStorageKey(factory) };
    cached = entry;
    // A failed attempt is not remembered; the next use tries again.
    entry.key.catch(() => {
      if (cached === entry) cached = null;
    });
  }
  try {
    return await cached.key;
  } catch {
    return null;
  }
}

// The entry's name is bound in, so a sealed value cannot be moved to another entry.
const sealAad = (entry: string) => utf8Encode(`velmio/at-rest|${entry}`);

async function seal(key: CryptoKey, entry: string, text: string): Promise<string> {
  const nonce = randomBytes(12);
  const ct = await crypto.subtle.encrypt(
    { name: 'AES-GCM', iv: nonce, additionalData: sealAad(entry) },
    key,
    utf8Encode(text),
  );
  const record: SealRecord = { v: 1, nonce_b64: base64Encode(nonce), ct_b64: base64Encode(new Uint8Array(ct)) };
  return JSON.stringify({ seal: record });
}

function parseSealed(value: string): SealRecord | null {
  if (!value.startsWith('{"seal":')) return null;
  try {
    const parsed = JSON.parse(value) as { seal?: unknown };
    const record = parsed.seal as Partial<SealRecord> | null;
    if (record && typeof record.nonce_b64 === 'string' && typeof record.ct_b64 === 'string') {
      return record as SealRecord;
    }
  } catch {
    // Not a sealed record; the caller reads the text as it stands.
  }
  return null;
}

/**
 * The secret text stored under a local-storage key, or null when there is none.
 * Fails with SealedEntryError when a sealed value cannot be opened; errors of the storage itself pass out.
 */
export async function readSecret(entry: string, { acrossTabs = false }: SecretOptions = {}): Promise<string | null> {
  const inMemory = memoryOnly.get(entry);
  if (inMemory !== undefined) return inMemory;
  const value = (acrossTabs ? await readSharedCopy(entry) : null) ?? localStorage.getItem(entry);
  if (value === null) return null;
  const record = parseSealed(value);
  if (!record) return value;
  const key = await getStorageKey();
  if (!key) throw new SealedEntryError(entry);
  try {
    const plain = await crypto.subtle.decrypt(
      { name: 'AES-GCM', iv: base64Decode(record.nonce_b64), additionalData: sealAad(entry) },
      key,
      base64Decode(record.ct_b64),
    );
    return utf8Decode(new Uint8Array(plain));
  } catch (err) {
    throw new SealedEntryError(entry, err);
  }
}

/** Seals the text into local storage, or keeps it in memory for this page when there is no storage key. */
export async function writeSecret(
  entry: string,
  text: string,
  { acrossTabs = false }: SecretOptions = {},
): Promise<void> {
  const key = await getStorageKey();
  if (!key) {
    memoryOnly.set(entry, text);
    return;
  }
  const sealed = await seal(key, entry, text);
  // Local storage first: a write it refuses leaves the shared copy as it was.
  localStorage.setItem(entry, sealed);
  if (acrossTabs) await writeSharedCopy(entry, sealed);
  memoryOnly.delete(entry);
}
