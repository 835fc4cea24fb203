// What the session root and the sign-in screen ask of the rest of the page, as one object read
// from context: the server operations of signing in, leaving the page for single sign-on, the
// signed-in screen and the services of each session's screens, and the start's settings. The
// page hands in its own at its root; a test hands in its own.
import { createContext, useContext, type ComponentType } from 'react';
import type { api } from '../wire/api';
import type { PageSession } from '../wire/session';
import type { ChannelServices } from '../workspace/channelServices';
import type { ShellServices } from '../workspace/shellServices';
import type { WorkspaceShellProps } from '../workspace/WorkspaceShell';
import type { SessionKeeperSettings } from './sessionKeeper';

type ApiUsed = 'me' | 'ssoMethods' | 'login' | 'register' | 'ldapLogin';

export interface SessionScreens {
  /** The signed-in screen. */
  WorkspaceShell: ComponentType<WorkspaceShellProps>;
}

/** The services of the signed-in screens of one session. */
export interface SignedInServices {
  shell: ShellServices;
  channel: ChannelServices;
}

export interface SessionServices extends Pick<typeof api, ApiUsed> {
  /** Sends the whole window to another address, leaving the page. */
  navigateTo(url: string): void;
  screens: SessionScreens;
  /** The services of `session`'s screens: every request they make carries its token. */
  signedIn(session: PageSession): SignedInServices;
  settings: SessionKeeperSettings;
}

export const SessionServicesContext = createContext<SessionServices | null>(null);

export function useSessionServices(): SessionServices {
  const services = useContext(SessionServicesContext);
  if (services === null) throw new Error('the session screens are shown without their services');
  return services;
}
