// The page's own services of the session screens and of the update gate: the real server
// operations, navigation and screens. The root hands them in beside the shell's and the channel
// view's.
import { applyUpdate } from '../updates/release';
import type { UpdateServices } from '../updates/updateServices';
import { watchForUpdates } from '../updates/watch';
import { WorkspaceShell } from '../workspace/WorkspaceShell';
import { navigateTo } from './navigate';
import { pageApi as api } from './pageServer';
import type { SessionServices } from './sessionServices';

export const pageSessionServices: SessionServices = {
  me: api.me,
  ssoMethods: api.ssoMethods,
  login: api.login,
  register: api.register,
  ldapLogin: api.ldapLogin,
  navigateTo,
  screens: { WorkspaceShell },
};

export const pageUpdateServices: UpdateServices = {
  watchForUpdates: (onStatus) => watchForUpdates(onStatus),
  applyUpdate,
};
