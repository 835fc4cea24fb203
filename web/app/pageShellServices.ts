// The page's services of the workspace shell: the REST operations, this page's identity set-up,
// the workers started ahead of the first channel, and the real screens.
import { AdminConsole } from '../admin/AdminConsole';
import { ChannelInspector } from '../admin/ChannelInspector';
import { sharedFingerprints } from '../admin/fingerprints';
import { ensureIdentity } from '../crypto/identity';
import { CapabilitiesProvider } from '../updates/CapabilitiesProvider';
import { ChannelView } from '../workspace/ChannelView';
import { sharedOpenRunner } from '../workspace/openRunner';
import type { ShellServices } from '../workspace/shellServices';
import { identitySetUp } from './identitySetUp';
import { pageApi as api } from './pageServer';

export const pageShellServices: ShellServices = {
  listWorkspaces: api.listWorkspaces,
  createWorkspace: api.createWorkspace,
  listChannels: api.listChannels,
  createChannel: api.createChannel,
  channelMembers: api.channelMembers,
  addChannelMember: api.addChannelMember,
  channelKeys: api.channelKeys,
  policy: api.policy,
  workspaceStats: api.workspaceStats,
  workspaceAudit: api.workspaceAudit,
  // One for the page, so that every shell shown in it waits for the set-ups still running.
  setUpIdentity: identitySetUp({
    ensureIdentity,
    createDevice: api.createDevice,
    platform: typeof navigator === 'undefined' ? '' : navigator.platform,
  }),
  warmUp: () => {
    sharedOpenRunner();
    sharedFingerprints();
  },
  screens: { ChannelView, ChannelInspector, AdminConsole, FeatureSwitches: CapabilitiesProvider },
};
