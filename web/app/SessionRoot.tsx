import { useEffect, useMemo, useRef, useState } from 'react';
import type { User } from '../wire/records';
import { getToken, setToken } from '../wire/session';
import { ShellServicesContext, useShellServices, type ShellServices } from '../workspace/shellServices';
import { lockPrompt, reportingLocks, type LockedSetUp } from './identitySetUp';
import { ScreenErrorBoundary } from './ScreenErrorBoundary';
import { useSessionServices, type SessionServices } from './sessionServices';
import { SignInScreen } from './SignInScreen';
import { UnlockPrompt } from './UnlockPrompt';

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

interface SignedInProps {
  user: User;
  passphrase: string | undefined;
  onLogout: () => void;
  /** Takes the passphrase typed at the unlock prompt in place of the one in force. */
  onUnlock: (passphrase: string) => void;
}

/**
 * The signed-in screen, with the unlock prompt while this device's stored keys stay locked against
 * the passphrase in force. Lives as long as one signing-in, so what it learnt of the lock ends
 * with it.
 */
function SignedIn({ user, passphrase, onLogout, onUnlock }: SignedInProps) {
  const { screens } = useSessionServices();
  const shellServices = useShellServices();
  // The last identity set-up that met the lock, or null once one did not.
  const [locked, setLocked] = useState<LockedSetUp | null>(null);
  const services = useMemo<ShellServices>(
    () => ({ ...shellServices, setUpIdentity: reportingLocks(shellServices.setUpIdentity, setLocked) }),
    [shellServices],
  );
  const prompt = lockPrompt(locked, user.id, passphrase);
  return (
    <ShellServicesContext.Provider value={services}>
      <screens.WorkspaceShell
        user={user}
        passphrase={passphrase}
        onLogout={onLogout}
        identityPrompt={prompt && <UnlockPrompt prompt={prompt} onUnlock={onUnlock} />}
      />
    </ShellServicesContext.Provider>
  );
}

export function SessionRoot() {
  const { me } = useSessionServices();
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
        <SignedIn user={user} passphrase={passphrase} onLogout={onLogout} onUnlock={setPassphrase} />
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
