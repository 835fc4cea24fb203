import { useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';
import type { User } from '../wire/records';
import { isSessionRefused } from '../wire/request';
import { getToken, setToken } from '../wire/session';
import { ChannelServicesContext } from '../workspace/channelServices';
import { ShellServicesContext, useShellServices, type ShellServices } from '../workspace/shellServices';
import { lockPrompt, reportingLocks, type LockedSetUp } from './identitySetUp';
import { endingOnRefusal } from './sessionEnd';
import { ScreenErrorBoundary } from './ScreenErrorBoundary';
import { useSessionServices, type SessionServices } from './sessionServices';
import { SESSION_ENDED_TEXT, SignInScreen } from './SignInScreen';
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

/** The restored user, or null with whether the server refused the stored session. */
async function restoreSession(me: SessionServices['me']): Promise<{ user: User | null; refused: boolean }> {
  const ssoToken = ssoTokenFromFragment(location.hash);
  if (ssoToken !== null) {
    setToken(ssoToken);
    // The token must not stay in the address bar or the history.
    history.replaceState(null, '', location.pathname);
  }
  if (!getToken()) return { user: null, refused: false };
  try {
    const user = await me();
    if (!user || typeof user !== 'object') throw new Error('no user');
    return { user, refused: false };
  } catch (err) {
    // A refused, expired or unreachable session is forgotten; the sign-in screen follows.
    setToken(null);
    return { user: null, refused: isSessionRefused(err) };
  }
}

interface SignedInProps {
  user: User;
  passphrase: string | undefined;
  onLogout: () => void;
  /** The server refused the session: back to sign in. */
  onSessionEnded: () => void;
  /** Takes the passphrase typed at the unlock prompt in place of the one in force. */
  onUnlock: (passphrase: string) => void;
}

/**
 * The signed-in screen, with the unlock prompt while this device's stored keys stay locked against
 * the passphrase in force. Lives as long as one signing-in, so what it learnt of the lock ends
 * with it.
 */
function SignedIn({ user, passphrase, onLogout, onSessionEnded, onUnlock }: SignedInProps) {
  const { screens } = useSessionServices();
  const shellServices = useShellServices();
  const channelServices = useContext(ChannelServicesContext);
  // The last identity set-up that met the lock, or null once one did not.
  const [locked, setLocked] = useState<LockedSetUp | null>(null);
  // A refusal that comes after this signing-in was left (a late answer) ends nothing: the user
  // may have signed in again meanwhile.
  const shown = useRef(false);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  const services = useMemo(() => {
    const refused = () => {
      if (shown.current) onSessionEnded();
    };
    const shell: ShellServices = {
      ...shellServices,
      setUpIdentity: reportingLocks(shellServices.setUpIdentity, setLocked),
    };
    return {
      shell: endingOnRefusal(shell, refused),
      channel: channelServices && endingOnRefusal(channelServices, refused),
    };
  }, [shellServices, channelServices, onSessionEnded]);
  const prompt = lockPrompt(locked, user.id, passphrase);
  return (
    <ShellServicesContext.Provider value={services.shell}>
      <ChannelServicesContext.Provider value={services.channel}>
        <screens.WorkspaceShell
          user={user}
          passphrase={passphrase}
          onLogout={onLogout}
          identityPrompt={prompt && <UnlockPrompt prompt={prompt} onUnlock={onUnlock} />}
        />
      </ChannelServicesContext.Provider>
    </ShellServicesContext.Provider>
  );
}

export function SessionRoot() {
  const { me } = useSessionServices();
  const [user, setUser] = useState<User | null>(null);
  const [passphrase, setPassphrase] = useState<string | undefined>(undefined);
  const [loading, setLoading] = useState(true);
  // The sign-in screen says the last session ended, until someone signs in again.
  const [ended, setEnded] = useState(false);
  // Only the token goes: this device's stored keys stay for the next signing-in.
  const signOut = useCallback(() => {
    setToken(null);
    setUser(null);
    setPassphrase(undefined);
  }, []);
  const endSession = useCallback(() => {
    signOut();
    setEnded(true);
  }, [signOut]);
  // Strict mode runs effects twice; the fragment token and the restore must be handled once.
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void restoreSession(me).then((restored) => {
      setUser(restored.user);
      setEnded(restored.refused);
      setLoading(false);
    });
  }, [me]);

  if (loading) return <div className="center muted">Loading…</div>;

  if (user) {
    return (
      <ScreenErrorBoundary>
        <SignedIn
          user={user}
          passphrase={passphrase}
          onLogout={signOut}
          onSessionEnded={endSession}
          onUnlock={setPassphrase}
        />
      </ScreenErrorBoundary>
    );
  }

  return (
    <SignInScreen
      notice={ended ? SESSION_ENDED_TEXT : undefined}
      onAuthed={(signedIn, keyPassphrase) => {
        setEnded(false);
        setUser(signedIn);
        setPassphrase(keyPassphrase);
      }}
    />
  );
}
