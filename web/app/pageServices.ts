// The page's own services of the session screens and of the update gate: the real server
// operations, navigation, screens and settings. The root hands them in.
import { applyUpdate } from '../updates/release';
import type { UpdateServices } from '../updates/updateServices';
import { watchForUpdates } from '../updates/watch';
import { WorkspaceShell } from '../workspace/WorkspaceShell';
import { navigateTo } from './navigate';
import { pageChannelServices } from './pageChannelServices';
import { pageApi as api } from './pageServer';
import { pageShellServices } from './pageShellServices';
import type { SessionServices } from './sessionServices';

export const pageSessionServices: SessionServices = {
  me: api.me,
  ssoMethods: api.ssoMethods,
  login: api.login,
  register: api.register,
  ldapLogin: api.ldapLogin,
  navigateTo,
  screens: { WorkspaceShell },
  signedIn: (session) => ({ shell: pageShellServices(session), channel: pageChannelServices(session) }),
  settings: {
    // A start the server did not answer is tried again within 1, 2, 4, 8 and 16 s, then every
    // 15 to 30 s, and at once when the browser is back online.
    startRetryWaits: { firstMs: 1000, quickTries: 5, cappedMs: 30_000 },
    // Single sign-on at the identity provider, typing included, fits in this.
    singleSignOnMs: 10 * 60_000,
  },
};

export const pageUpdateServices: UpdateServices = {
  watchForUpdates: (onStatus) => watchForUpdates(onStatus),
  applyUpdate,
};
