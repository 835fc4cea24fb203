// Stand-ins for the web view's storage in node-environment tests and the benchmark.
import { IDBFactory } from 'fake-indexeddb';

/** A Storage held in memory; `failWrites` makes every write throw, as a full storage does. */
export class MemoryStorage implements Storage {
  private items = new Map<string, string>();
  failWrites = false;

  get length(): number {
    return this.items.size;
  }
  clear(): void {
    this.items.clear();
  }
  getItem(key: string): string | null {
    return this.items.has(key) ? this.items.get(key)! : null;
  }
  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null;
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
  setItem(key: string, value: string): void {
    if (this.failWrites) throw new Error('QuotaExceededError: storage is full');
    this.items.set(key, String(value));
  }
  keys(): string[] {
    return [...this.items.keys()];
  }
}

/** A fresh, empty local storage and IndexedDB, as a new web-view profile has. */
export function freshBrowserStorage(): MemoryStorage {
  const storage = new MemoryStorage();
  Object.assign(globalThis, { localStorage: storage, indexedDB: new IDBFactory() });
  return storage;
}

/** Replaces IndexedDB with an empty one: the installation's storage key is gone. */
export function loseIndexedDb(): void {
  Object.assign(globalThis, { indexedDB: new IDBFactory() });
}

/** Takes IndexedDB away altogether. */
export function withoutIndexedDb(): void {
  delete (globalThis as { indexedDB?: unknown }).indexedDB;
}
