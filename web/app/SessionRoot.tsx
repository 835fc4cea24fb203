import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import type { User } from '../wire/records';
import type { PageSession } from '../wire/session';
import { ChannelServicesContext } from '../workspace/channelServices';
import { ComposerDraftsContext } from '../workspace/composerDrafts';
import { FailureLine } from '../workspace/FailureLine';
import { ShellServicesContext, type ShellServices } from '../workspace/shellServices';
import { lockPrompt, reportingLocks, type LockedSetUp } from './identitySetUp';
import { endingOnRefusal } from './sessionEnd';
import { SessionKeeper } from './sessionKeeper';
import { ScreenErrorBoundary } from './ScreenErrorBoundary';
import { useSessionServices } from './sessionServices';
import { SESSION_ENDED_TEXT, SignInScreen } from './SignInScreen';
import { UnlockPrompt } from './UnlockPrompt';

/** Said while a start the server did not answer waits for its next try. */
export const START_UNREACHABLE_TEXT = 'Cannot reach the server. Trying again shortly.';

interface SignedInProps {
  session: PageSession;
  user: User;
  passphrase: string | undefined;
  keeper: SessionKeeper;
}

/**
 * The signed-in screen of one session, with the unlock prompt while this device's stored keys
 * stay locked against the passphrase in force. Lives as long as one signing-in, so what it learnt
 * of the lock ends with it.
 */
function SignedIn({ session, user, passphrase, keeper }: SignedInProps) {
  const { screens, signedIn } = useSessionServices();
  // The last identity set-up that met the lock, or null once one did not.
  const [locked, setLocked] = useState<LockedSetUp | null>(null);
  const services = useMemo(() => {
    const made = signedIn(session);
    const refused = () => keeper.sessionEnded(session);
    const shell: ShellServices = {
      ...made.shell,
      setUpIdentity: reportingLocks(made.shell.setUpIdentity, setLocked),
    };
    return { shell: endingOnRefusal(shell, refused), channel: endingOnRefusal(made.channel, refused) };
  }, [signedIn, session, keeper]);
  const prompt = lockPrompt(locked, user.id, passphrase);
  return (
    <ShellServicesContext.Provider value={services.shell}>
      <ChannelServicesContext.Provider value={services.channel}>
        <ComposerDraftsContext.Provider value={keeper.drafts}>
          <screens.WorkspaceShell
            user={user}
            passphrase={passphrase}
            onLogout={keeper.signOut}
            identityPrompt={prompt && <UnlockPrompt prompt={prompt} onUnlock={keeper.setPassphrase} />}
          />
        </ComposerDraftsContext.Provider>
      </ChannelServicesContext.Provider>
    </ShellServicesContext.Provider>
  );
}

export function SessionRoot() {
  const services = useSessionServices();
  const [keeper] = useState(() => new SessionKeeper(services));
  useEffect(() => keeper.attach(), [keeper]);
  const state = useSyncExternalStore(keeper.subscribe, keeper.snapshot);

  switch (state.kind) {
    case 'loading':
      return <div className="center muted">Loading…</div>;
    case 'unreachable':
      return (
        <div className="center">
          <FailureLine text={START_UNREACHABLE_TEXT} onRetry={keeper.retry} />
        </div>
      );
    case 'signed-in':
      return (
        <ScreenErrorBoundary key={state.signing}>
          <SignedIn session={state.session} user={state.user} passphrase={state.passphrase} keeper={keeper} />
        </ScreenErrorBoundary>
      );
    case 'signed-out':
      return <SignInScreen notice={state.ended ? SESSION_ENDED_TEXT : undefined} onAuthed={keeper.signedIn} />;
  }
}
