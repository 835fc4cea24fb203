// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { inheritsStoredId, PageCallId, pageCallId, readStoredPageId } from './pageCallId';

/** A tab's session storage; `copy` is what Duplicate Tab or window.open hands the new tab. */
class TabStorage {
  constructor(private readonly items = new Map<string, string>()) {}
  getItem = (key: string) => this.items.get(key) ?? null;
  setItem = (key: string, value: string) => void this.items.set(key, value);
  copy = () => new TabStorage(new Map(this.items));
}

let made = 0;
const channels: BroadcastChannel[] = [];
afterEach(() => channels.splice(0).forEach((channel) => channel.close()));

/** One page: its tab's storage, whether it was loaded by a reload, and whether it hears the other pages. */
function page(storage: TabStorage, reloaded: boolean, { hears = true } = {}) {
  const events = new EventTarget();
  let channel: BroadcastChannel | null = null;
  if (hears) {
    channel = new BroadcastChannel('pages-under-test');
    channels.push(channel);
  }
  const id = new PageCallId({ storage, reloaded, newId: () => `id-${++made}`, channel, page: events });
  return { id, leave: () => events.dispatchEvent(new Event('pagehide')) };
}

describe('readStoredPageId and inheritsStoredId', () => {
  it.each([
    ['nothing kept', null, false, false],
    ['nothing kept, on a reload', null, true, false],
    ['an id whose page left', '{"id":"x","live":false}', false, true],
    ['an id whose page left, on a reload', '{"id":"x","live":false}', true, true],
    ['a live page’s id copied into a new tab', '{"id":"x","live":true}', false, false],
    ['its own id, on a reload after a crash', '{"id":"x","live":true}', true, true],
    ['a bare id as kept before, copied', 'x', false, false],
    ['a bare id as kept before, on a reload', 'x', true, true],
  ])('%s: taken over %s', (_name, text, reloaded, taken) => {
    expect(inheritsStoredId(readStoredPageId(text), reloaded)).toBe(taken);
  });
});

describe('PageCallId', () => {
  it('gives a page opened with a copy of a live page’s storage an id of its own', () => {
    const tab = new TabStorage();
    const first = page(tab, false);
    const copiedTab = tab.copy();
    const copy = page(copiedTab, false);
    expect(copy.id.current).not.toBe(first.id.current);
    // The copy's tab keeps the copy's own id for its reloads.
    copy.leave();
    expect(page(copiedTab, true).id.current).toBe(copy.id.current);
  });

  it.each([
    ['after the page left', true],
    ['after the page crashed without a word', false],
  ])('keeps the id across a reload %s', (_name, left) => {
    const tab = new TabStorage();
    const before = page(tab, false, { hears: false });
    if (left) before.leave();
    expect(page(tab, true).id.current).toBe(before.id.current);
  });

  it('takes a new id when the id it took over on a reload is held by another live page', async () => {
    const tab = new TabStorage();
    const first = page(tab, false);
    const held = first.id.current;
    // A copy reloaded before it made an id of its own: its storage still names the first page's.
    const reloadedCopy = page(tab.copy(), true);
    await vi.waitFor(() => expect(reloadedCopy.id.current).not.toBe(first.id.current));
    expect(first.id.current).toBe(held);
  });
});

describe('pageCallId', () => {
  it('names this page by one id at every read, and keeps it in the tab for a reload', () => {
    const id = pageCallId();
    expect(pageCallId()).toBe(id);
    expect(JSON.parse(sessionStorage.getItem('velmio.callPage') ?? 'null')).toEqual({ id, live: true });
  });
});
