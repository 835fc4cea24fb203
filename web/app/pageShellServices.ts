// The page's services of the workspace shell for one session: the REST operations made for that
// session, this page's identity set-up, the workers started ahead of the first channel, and the
// real screens.
import { AdminConsole } from '../admin/AdminConsole';
import { ChannelInspector } from '../admin/ChannelInspector';
import { sharedFingerprints } from '../admin/fingerprints';
import { ensureIdentity } from '../crypto/identity';
import { CapabilitiesProvider } from '../updates/CapabilitiesProvider';
import { inSession, type PageSession } from '../wire/session';
import { ChannelView } from '../workspace/ChannelView';
import { sharedOpenRunner } from '../workspace/openRunner';
import type { ShellServices } from '../workspace/shellServices';
import { identitySetUp } from './identitySetUp';
import { pageApi as api } from './pageServer';

// One for the page, so that every shell shown in it, of whichever session, waits for the set-ups
// still running.
const pageIdentitySetUp = identitySetUp({
  ensureIdentity,
  platform: typeof navigator === 'undefined' ? '' : navigator.platform,
});

export function pageShellServices(session: PageSession): ShellServices {
  const requests = inSession(api, session);
  return {
    listWorkspaces: requests.listWorkspaces,
    createWorkspace: requests.createWorkspace,
    listChannels: requests.listChannels,
    createChannel: requests.createChannel,
    channelMembers: requests.channelMembers,
    addChannelMember: requests.addChannelMember,
    channelKeys: requests.channelKeys,
    policy: requests.policy,
    workspaceStats: requests.workspaceStats,
    workspaceAudit: requests.workspaceAudit,
    setUpIdentity: pageIdentitySetUp(requests.createDevice),
    warmUp: () => {
      sharedOpenRunner();
      sharedFingerprints();
    },
    screens: { ChannelView, ChannelInspector, AdminConsole, FeatureSwitches: CapabilitiesProvider },
  };
}
