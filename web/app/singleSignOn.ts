// The token that single sign-on hands back in the address. Anyone can send a link with such a
// token in it, so one is taken only when this tab asked for it: a mark in the tab's own session
// storage says when "Sign in with SSO" was pressed here.

const MARK_KEY = 'velmio.sso_started';
const TOKEN_FIELD = /sso_token=([^&]+)/;

/** Whether the address fragment carries a (non-empty) single-sign-on token, usable or not. */
export const hasFragmentToken = (hash: string): boolean => TOKEN_FIELD.test(hash);

/**
 * The single-sign-on token in the address fragment, or null. A value that is not valid
 * percent-encoding counts as no token.
 */
export function ssoTokenFromFragment(hash: string): string | null {
  const match = TOKEN_FIELD.exec(hash);
  if (!match) return null;
  try {
    return decodeURIComponent(match[1]!);
  } catch {
    return null;
  }
}

/** Notes that this tab is leaving for single sign-on now. */
export function markSingleSignOnStarted(now = Date.now()): void {
  sessionStorage.setItem(MARK_KEY, String(now));
}

/** How long ago this tab started single sign-on, in milliseconds, or null; the mark is used up. */
export function takeSingleSignOnMark(now = Date.now()): number | null {
  const mark = sessionStorage.getItem(MARK_KEY);
  sessionStorage.removeItem(MARK_KEY);
  const at = mark === null ? NaN : Number(mark);
  return Number.isFinite(at) ? now - at : null;
}

export interface FragmentToken {
  /** How long ago this tab started single sign-on (null: it did not). */
  sinceStartMs: number | null;
  /** How long after it started a token is taken. */
  windowMs: number;
  /** Whether a session is stored: a link never replaces one; the user signs out first. */
  holdsSession: boolean;
}

/** Whether a token found in the address is taken in place of none. */
export function takesFragmentToken({ sinceStartMs, windowMs, holdsSession }: FragmentToken): boolean {
  return !holdsSession && sinceStartMs !== null && sinceStartMs >= 0 && sinceStartMs <= windowMs;
}
