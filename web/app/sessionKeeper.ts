// The page's session over the page's life: the start (a token that single sign-on just handed
// back, or the stored one, confirmed by the server), a start the server did not answer tried
// again, the session followed when another tab of this browser signs out or signs someone else
// in, and the session's end. Only the server's refusal ends a session: a start that fails for any
// other reason keeps the stored token and tries again.
import { growingWait, type GrowingWaits } from '../wire/growingWaits';
import type { User } from '../wire/records';
import { isSessionRefused } from '../wire/request';
import { changesStoredToken, inSession, PageSession, setToken, showSession, storedToken } from '../wire/session';
import { ComposerDrafts } from '../workspace/composerDrafts';
import { hasFragmentToken, ssoTokenFromFragment, takeSingleSignOnMark, takesFragmentToken } from './singleSignOn';

export type SessionScreen =
  | { kind: 'loading' }
  /** The start could not be confirmed (no network, a server failure): it is tried again. */
  | { kind: 'unreachable' }
  /** `ended`: the server refused the last session, which the sign-in screen says. */
  | { kind: 'signed-out'; ended: boolean }
  | {
      kind: 'signed-in';
      session: PageSession;
      user: User;
      passphrase: string | undefined;
      /** Counts the signings-in of this page, so each one's screens start afresh. */
      signing: number;
    };

export interface SessionKeeperSettings {
  /** Waits between the tries of a start the server did not answer. */
  startRetryWaits: GrowingWaits;
  /** How long after this tab started single sign-on a token in its address is taken. */
  singleSignOnMs: number;
}

export interface SessionKeeperParts {
  /** The signed-in user of the session the request is made for. */
  me: () => Promise<User>;
  settings: SessionKeeperSettings;
}

export class SessionKeeper {
  private state: SessionScreen = { kind: 'loading' };
  private readonly listeners = new Set<() => void>();
  /** What was typed and not sent, kept across a session's end. */
  readonly drafts = new ComposerDrafts();

  private started = false;
  private attached = false;
  private fragmentSeen = false;
  // Counts the starts and signings-in: an answer for one that was overtaken is dropped.
  private turn = 0;
  private signings = 0;
  // The session a running start is confirming.
  private candidate: PageSession | null = null;
  private failures = 0;
  private retryTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly parts: SessionKeeperParts) {}

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly snapshot = (): SessionScreen => this.state;

  /** Starts the session (once), and follows other tabs and the network while attached. */
  attach(): () => void {
    this.attached = true;
    window.addEventListener('storage', this.followOtherTabs);
    window.addEventListener('online', this.retry);
    if (!this.started) {
      this.started = true;
      this.start();
    } else if (this.state.kind === 'unreachable' && this.candidate === null) {
      this.scheduleRetry();
    }
    return () => {
      this.attached = false;
      window.removeEventListener('storage', this.followOtherTabs);
      window.removeEventListener('online', this.retry);
      clearTimeout(this.retryTimer);
      this.retryTimer = undefined;
      // Strict mode detaches and attaches again at once; a keeper still detached after that is
      // gone (the update gate took the screen), and so is its session: nothing more is sent for it.
      queueMicrotask(() => {
        if (!this.attached) this.leaveShown();
      });
    };
  }

  /** Tries the start again now (the Retry button, the network back). */
  readonly retry = (): void => {
    if (this.state.kind !== 'unreachable') return;
    clearTimeout(this.retryTimer);
    this.retryTimer = undefined;
    this.start();
  };

  /** A sign-in on this page's screen succeeded; its token is stored already. */
  readonly signedIn = (user: User, passphrase: string | undefined, token: string): void => {
    this.leaveShown();
    this.show(user, passphrase, new PageSession(token));
  };

  /** The user signed out here: the stored token goes (other tabs follow), and so do the drafts. */
  readonly signOut = (): void => {
    this.leaveShown(true);
    this.drafts.clear();
    this.set({ kind: 'signed-out', ended: false });
  };

  /** The server refused `session`; a refusal for one this page no longer shows ends nothing. */
  readonly sessionEnded = (session: PageSession): void => {
    if (this.state.kind !== 'signed-in' || this.state.session !== session) return;
    this.leaveShown(true);
    this.set({ kind: 'signed-out', ended: true });
  };

  /** Takes the passphrase typed at the unlock prompt in place of the one in force. */
  readonly setPassphrase = (passphrase: string): void => {
    if (this.state.kind === 'signed-in') this.set({ ...this.state, passphrase });
  };

  private set(state: SessionScreen): void {
    this.state = state;
    for (const listener of [...this.listeners]) listener();
  }

  private show(user: User, passphrase: string | undefined, session: PageSession): void {
    this.failures = 0;
    this.signings += 1;
    showSession(session);
    this.set({ kind: 'signed-in', session, user, passphrase, signing: this.signings });
  }

  /**
   * Leaves whatever session the page shows or is starting; with `removeStored`, its token leaves
   * the storage too, unless another tab has stored another one since.
   */
  private leaveShown(removeStored = false): void {
    this.turn += 1;
    clearTimeout(this.retryTimer);
    this.retryTimer = undefined;
    const leaving = this.held();
    this.candidate?.leave();
    this.candidate = null;
    if (leaving === null) return;
    leaving.leave();
    showSession(null);
    if (removeStored && storedToken() === leaving.token) setToken(null);
  }

  /** A token that single sign-on handed back to this tab, taken once; any other is dropped. */
  private takeFragmentToken(): void {
    if (this.fragmentSeen) return;
    this.fragmentSeen = true;
    if (!hasFragmentToken(location.hash)) return;
    const token = ssoTokenFromFragment(location.hash);
    // It must not stay in the address bar or the history, taken or not.
    history.replaceState(null, '', location.pathname);
    const taken = takesFragmentToken({
      sinceStartMs: takeSingleSignOnMark(),
      windowMs: this.parts.settings.singleSignOnMs,
      holdsSession: storedToken() !== null,
    });
    if (taken && token !== null) setToken(token);
  }

  private start(): void {
    this.takeFragmentToken();
    this.leaveShown();
    const token = storedToken();
    if (token === null) {
      this.set({ kind: 'signed-out', ended: false });
      return;
    }
    // A try after an unanswered start keeps saying so until it is answered.
    if (this.state.kind !== 'unreachable') this.set({ kind: 'loading' });
    const turn = this.turn;
    const candidate = new PageSession(token);
    this.candidate = candidate;
    // The answer is shape-checked where it enters: a malformed one fails as any other start does.
    inSession({ me: this.parts.me }, candidate)
      .me()
      .then(
        (user) => {
          if (turn !== this.turn) return;
          this.candidate = null;
          this.show(user, undefined, candidate);
        },
        (err: unknown) => {
          if (turn !== this.turn) return;
          this.candidate = null;
          candidate.leave();
          if (isSessionRefused(err)) {
            if (storedToken() === token) setToken(null);
            this.set({ kind: 'signed-out', ended: true });
            return;
          }
          // No network, a server failure, a request cut short as the page unloads: the session
          // may well be good, so it is kept and asked for again.
          this.set({ kind: 'unreachable' });
          this.scheduleRetry();
        },
      );
  }

  private scheduleRetry(): void {
    if (!this.attached) return;
    const wait = growingWait(this.failures, this.parts.settings.startRetryWaits, Math.random());
    this.failures += 1;
    this.retryTimer = setTimeout(this.retry, wait);
  }

  /** The session the page shows or is starting; null while it has none. */
  private held(): PageSession | null {
    return this.state.kind === 'signed-in' ? this.state.session : this.candidate;
  }

  // Every tab of the browser shares one stored token: a page follows it, so it never sends as
  // anyone but the person it shows. (A page is not told of its own writes.)
  private readonly followOtherTabs = (event: StorageEvent): void => {
    if (!changesStoredToken(event)) return;
    const token = storedToken();
    if (token === null) {
      if (this.state.kind === 'signed-out') return;
      this.leaveShown();
      this.set({ kind: 'signed-out', ended: false });
    } else if (token !== this.held()?.token) {
      // Another tab signed in: a fresh start as whoever it signed in.
      this.failures = 0;
      this.start();
    }
  };
}
