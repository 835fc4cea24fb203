// Stand-ins for the server operations of the workspace shell's lists, and answers a test releases
// when it chooses.
import { vi } from 'vitest';
import type { Channel, ChannelKind, ChannelMember, Workspace } from '../../wire/records';
import { channelRecord } from '../../wire/testing/records';
import type { ShellServices } from '../shellServices';

export const ws = (id: string, owner = 'u-me'): Workspace => ({
  id,
  name: `Space ${id}`,
  min_profile: 'BASE',
  owner_id: owner,
});

export const ch = (id: string, kind: ChannelKind = 'public', name = `chan-${id}`): Channel =>
  channelRecord(id, { name, kind, created_by: 'u-me' });

export const person = (user_id: string, email: string, display_name = ''): ChannelMember => ({
  user_id,
  email,
  display_name,
});

/** Server operations that answer empty lists, and nothing else until a test says what they answer. */
export function fakeServerOperations() {
  return {
    listWorkspaces: vi.fn<ShellServices['listWorkspaces']>(async () => []),
    createWorkspace: vi.fn<ShellServices['createWorkspace']>(),
    listChannels: vi.fn<ShellServices['listChannels']>(async () => []),
    createChannel: vi.fn<ShellServices['createChannel']>(),
    channelMembers: vi.fn<ShellServices['channelMembers']>(async () => []),
    addChannelMember: vi.fn<ShellServices['addChannelMember']>(),
    channelKeys: vi.fn<ShellServices['channelKeys']>(async () => []),
    policy: vi.fn<ShellServices['policy']>(),
    workspaceStats: vi.fn<ShellServices['workspaceStats']>(),
    workspaceAudit: vi.fn<ShellServices['workspaceAudit']>(async () => []),
  };
}

/**
 * The shell's services with the server operations above, an identity set-up that answers nothing
 * until a test says what it answers, and screens that draw nothing.
 */
export function fakeShellServices() {
  return {
    ...fakeServerOperations(),
    setUpIdentity: vi.fn<ShellServices['setUpIdentity']>(() => new Promise(() => {})),
    warmUp: vi.fn<ShellServices['warmUp']>(),
    screens: {
      ChannelView: () => null,
      ChannelInspector: () => null,
      AdminConsole: () => null,
      FeatureSwitches: ({ children }) => children,
    } satisfies ShellServices['screens'],
  };
}
