// This page's id in call frames. A reload keeps it, so an invitation the reloaded page sends is
// known as the same party's and replaces the call it left. Every other live page has its own, also
// one whose session storage was copied from a live page (Duplicate Tab, window.open): the copy
// says the id's page is still live, so the new page makes its own.
const KEY = 'velmio.callPage';
const CHANNEL = 'velmio.callPage';

/** What the tab keeps: the id, and whether its page is still live (it has not said it left). */
export interface StoredPageId {
  id: string;
  live: boolean;
}

export function readStoredPageId(text: string | null): StoredPageId | null {
  if (text === null || text === '') return null;
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value === 'object' && value !== null) {
      const { id, live } = value as Record<string, unknown>;
      if (typeof id === 'string' && id !== '' && typeof live === 'boolean') return { id, live };
    }
  } catch {
    // The bare id, as kept before.
  }
  // The bare id says nothing of its page: taken as live, so only a reload takes it over.
  return { id: text, live: true };
}

/**
 * Whether a page takes over the id its tab kept: the page that held it left (a reload, or the tab
 * came back to this page), or this page is a reload of it (after a crash it never said it left).
 * An id still live and not reloaded is a copy of another page's storage.
 */
export function inheritsStoredId(stored: StoredPageId | null, reloaded: boolean): stored is StoredPageId {
  return stored !== null && (!stored.live || reloaded);
}

/** The messages live pages exchange: "who holds this id?", and "this page does". */
type PageIdMessage = { ask: string } | { held: string };

/** What a page's call id is kept with: its tab's storage, the other pages of the browser, and its own comings and goings. */
export interface PageCallIdPlatform {
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  reloaded: boolean;
  newId: () => string;
  /** Reaches the other live pages of this origin; null where there is no way to. */
  channel: Pick<BroadcastChannel, 'postMessage' | 'addEventListener'> | null;
  page: Pick<EventTarget, 'addEventListener'>;
}

/** One page's call id, kept apart from every other live page's. */
export class PageCallId {
  private id: string;
  // Taken over from the tab's storage: another page that holds it too makes this one take its own.
  private inherited: boolean;

  constructor(private readonly platform: PageCallIdPlatform) {
    const stored = readStoredPageId(this.read());
    this.inherited = inheritsStoredId(stored, platform.reloaded);
    this.id = this.inherited ? stored!.id : platform.newId();
    this.write(true);
    platform.page.addEventListener('pagehide', () => this.write(false));
    platform.page.addEventListener('pageshow', (event) => {
      if ((event as PageTransitionEvent).persisted) this.write(true);
    });
    platform.channel?.addEventListener('message', (event) => this.hear((event as MessageEvent).data));
    // A reload of a page whose storage was copied before it made its own id could take over an id
    // that another page still holds: that page says so, and this one makes its own.
    if (this.inherited) platform.channel?.postMessage({ ask: this.id } satisfies PageIdMessage);
  }

  get current(): string {
    return this.id;
  }

  private hear(message: unknown): void {
    if (typeof message !== 'object' || message === null) return;
    const { ask, held } = message as Record<string, unknown>;
    if (ask === this.id) this.platform.channel?.postMessage({ held: this.id } satisfies PageIdMessage);
    if (held === this.id && this.inherited) {
      this.id = this.platform.newId();
      this.inherited = false;
      this.write(true);
    }
  }

  private read(): string | null {
    try {
      return this.platform.storage?.getItem(KEY) ?? null;
    } catch {
      return null;
    }
  }

  private write(live: boolean): void {
    try {
      this.platform.storage?.setItem(KEY, JSON.stringify({ id: this.id, live } satisfies StoredPageId));
    } catch {
      // Without session storage the id lasts as long as the page.
    }
  }
}

function pagePlatform(): PageCallIdPlatform {
  let storage: Storage | null = null;
  try {
    storage = sessionStorage;
  } catch {
    // Storage refused: the id lives in memory only.
  }
  const navigation = performance.getEntriesByType?.('navigation')[0] as PerformanceNavigationTiming | undefined;
  return {
    storage,
    reloaded: navigation?.type === 'reload',
    newId: () => crypto.randomUUID(),
    channel: typeof BroadcastChannel === 'function' ? new BroadcastChannel(CHANNEL) : null,
    page: window,
  };
}

let thisPage: PageCallId | undefined;

export function pageCallId(): string {
  thisPage ??= new PageCallId(pagePlatform());
  return thisPage.current;
}
