// What this installation keeps for its requests: its identifier, the session token stored for
// every tab of the origin, and the session this page holds, whose token its requests carry.
import { wrapOperations } from './operations';
import { clientIdentityHeaders, isSessionRefused } from './request';

const CLIENT_ID_KEY = 'velmio.client_id';
const TOKEN_KEY = 'velmio.token';

export function getClientId(): string {
  const stored = localStorage.getItem(CLIENT_ID_KEY);
  if (stored) return stored;
  const id =
    typeof crypto !== 'undefined' && 'randomUUID' in crypto
      ? crypto.randomUUID()
      : `cid-${Math.random().toString(36).slice(2)}-${Date.now()}`;
  localStorage.setItem(CLIENT_ID_KEY, id);
  return id;
}

/** The two client headers of this installation. */
export function clientHeaders(): Record<string, string> {
  return clientIdentityHeaders(getClientId());
}

/**
 * The token stored for every tab of this origin: the last sign-in of any of them, or null. A
 * page reads it to start or follow a session; its requests never read it.
 */
export function storedToken(): string | null {
  return localStorage.getItem(TOKEN_KEY);
}

export function setToken(token?: string | null): void {
  if (token) localStorage.setItem(TOKEN_KEY, token);
  else localStorage.removeItem(TOKEN_KEY);
}

/** Whether a `storage` event (from another tab of the origin) may have changed the stored token. */
export const changesStoredToken = (event: StorageEvent): boolean => event.key === null || event.key === TOKEN_KEY;

/** A request of a session that its page has left: it is not sent. */
export class SessionLeftError extends Error {
  constructor() {
    super('This session has ended.');
    this.name = 'SessionLeftError';
  }
}

/** Whether a request failed because its session is over: the server refused it, or the page left it. */
export const isSessionOver = (err: unknown): boolean => isSessionRefused(err) || err instanceof SessionLeftError;

/**
 * One signing-in as a page holds it. Requests made for it carry its token, and none is sent once
 * the page has left it, so work still under way when another tab signs someone else in can never
 * go out with that person's token.
 */
export class PageSession {
  private isLeft = false;

  constructor(readonly token: string) {}

  get left(): boolean {
    return this.isLeft;
  }

  leave(): void {
    this.isLeft = true;
  }
}

// The session of the operation starting now (set only while it starts), and the one the page
// shows, for requests made outside any session's operations (the feature switches).
let starting: PageSession | null = null;
let shown: PageSession | null = null;

/** The session the page shows, or null while it shows none. */
export function showSession(session: PageSession | null): void {
  shown = session;
}

/**
 * The token for a request starting now: its session's, or the shown one's outside any session's
 * operation; null when there is none. Fails with SessionLeftError for a session the page left.
 */
export function getToken(): string | null {
  const session = starting ?? shown;
  if (session === null) return null;
  if (session.left) throw new SessionLeftError();
  return session.token;
}

/**
 * The same operations, each made for `session`. A request reads its token as it starts, before
 * it first waits, so an operation started here sends with this session's token whatever the page
 * shows by the time it is called; one that waits and then asks again must be handed these.
 */
export function inSession<T extends object>(operations: T, session: PageSession): T {
  return wrapOperations(operations, (call) => (...args) => {
    const before = starting;
    starting = session;
    try {
      return call(args);
    } finally {
      starting = before;
    }
  });
}
