import { useEffect, useRef, useState } from 'react';
import type { User } from '../wire/records';
import { getToken, setToken } from '../wire/session';
import { ScreenErrorBoundary } from './ScreenErrorBoundary';
import { useSessionServices, type SessionServices } from './sessionServices';
import { SignInScreen } from './SignInScreen';

/**
 * The single-sign-on token that the server hands back in the address fragment, or null. A value
 * that is not valid percent-encoding counts as no token.
 */
export function ssoTokenFromFragment(hash: string): string | null {
  const match = /sso_token=([^&]+)/.exec(hash);
  if (!match) return null;
  try {
    return decodeURIComponent(match[1]!);
  } catch {
    return null;
  }
}

async function restoreSession(me: SessionServices['me']): Promise<User | null> {
  const ssoToken = ssoTokenFromFragment(location.hash);
  if (ssoToken !== null) {
    setToken(ssoToken);
    // The token must not stay in the address bar or the history.
    history.replaceState(null, '', location.pathname);
  }
  if (!getToken()) return null;
  try {
    const user = await me();
    if (!user || typeof user !== 'object') throw new Error('no user');
    return user;
  } catch {
    // A refused, expired or unreachable session is simply forgotten; the sign-in screen follows.
    setToken(null);
    return null;
  }
}

export function SessionRoot() {
  const { me, screens } = useSessionServices();
  const [user, setUser] = useState<User | null>(null);
  const [passphrase, setPassphrase] = useState<string | undefined>(undefined);
  const [loading, setLoading] = useState(true);
  // Strict mode runs effects twice; the fragment token and the restore must be handled once.
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void restoreSession(me).then((restored) => {
      setUser(restored);
      setLoading(false);
    });
  }, [me]);

  if (loading) return <div className="center muted">Loading…</div>;

  if (user) {
    const onLogout = () => {
      setToken(null);
      setUser(null);
      setPassphrase(undefined);
    };
    return (
      <ScreenErrorBoundary>
        <screens.WorkspaceShell user={user} passphrase={passphrase} onLogout={onLogout} />
      </ScreenErrorBoundary>
    );
  }

  return (
    <SignInScreen
      onAuthed={(signedIn, keyPassphrase) => {
        setUser(signedIn);
        setPassphrase(keyPassphrase);
      }}
    />
  );
}
