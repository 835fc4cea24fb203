import { useEffect, useRef, useState } from 'react';
import { WorkspaceShell } from '../workspace/WorkspaceShell';
import { ShellServicesContext } from '../workspace/shellServices';
import { api } from '../wire/api';
import type { User } from '../wire/records';
import { getToken, setToken } from '../wire/session';
import { pageShellServices } from './pageShellServices';
import { ScreenErrorBoundary } from './ScreenErrorBoundary';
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

async function restoreSession(): Promise<User | null> {
  const ssoToken = ssoTokenFromFragment(location.hash);
  if (ssoToken !== null) {
    setToken(ssoToken);
    // The token must not stay in the address bar or the history.
    history.replaceState(null, '', location.pathname);
  }
  if (!getToken()) return null;
  try {
    const user = await api.me();
    if (!user || typeof user !== 'object') throw new Error('no user');
    return user;
  } catch {
    // A refused, expired or unreachable session is simply forgotten; the sign-in screen follows.
    setToken(null);
    return null;
  }
}

export function SessionRoot() {
  const [user, setUser] = useState<User | null>(null);
  const [passphrase, setPassphrase] = useState<string | undefined>(undefined);
  const [loading, setLoading] = useState(true);
  // Strict mode runs effects twice; the fragment token and the restore must be handled once.
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void restoreSession().then((restored) => {
      setUser(restored);
      setLoading(false);
    });
  }, []);

  if (loading) return <div className="center muted">Loading…</div>;

  if (user) {
    const onLogout = () => {
      setToken(null);
      setUser(null);
      setPassphrase(undefined);
    };
    return (
      <ScreenErrorBoundary>
        <ShellServicesContext.Provider value={pageShellServices}>
          <WorkspaceShell user={user} passphrase={passphrase} onLogout={onLogout} />
        </ShellServicesContext.Provider>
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
