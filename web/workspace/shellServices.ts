// What the workspace shell asks of the rest of the page, as one object that it reads from context:
// the server operations of its lists, this device's identity, and the screens it shows beside
// them (which have their own services and tests). The signed-in session hands in the page's; a
// test hands in its own.
import { createContext, useContext, type ComponentType, type ReactNode } from 'react';
import type { AdminConsoleProps } from '../admin/AdminConsole';
import type { ChannelInspectorProps } from '../admin/ChannelInspector';
import type { DeviceIdentity } from '../crypto/identity';
import type { api } from '../wire/api';
import type { ChannelViewProps } from './ChannelView';

type ApiUsed =
  | 'listWorkspaces'
  | 'createWorkspace'
  | 'listChannels'
  | 'createChannel'
  | 'channelMembers'
  | 'addChannelMember'
  // Asked for by the inspector and the admin console, which the shell shows.
  | 'channelKeys'
  | 'policy'
  | 'workspaceStats'
  | 'workspaceAudit';

/** Loads, unlocks or makes and registers this device's identity for the user. */
export type SetUpIdentity = (userId: string, passphrase: string | undefined) => Promise<DeviceIdentity>;

export interface ShellScreens {
  ChannelView: ComponentType<ChannelViewProps>;
  ChannelInspector: ComponentType<ChannelInspectorProps>;
  AdminConsole: ComponentType<AdminConsoleProps>;
  /** Provides the feature switches of the selected workspace to everything inside. */
  FeatureSwitches: ComponentType<{ workspaceId?: string; children?: ReactNode }>;
}

export interface ShellServices extends Pick<typeof api, ApiUsed> {
  setUpIdentity: SetUpIdentity;
  /** Starts what opening a channel needs (message and safety-number workers) ahead of time. */
  warmUp(): void;
  screens: ShellScreens;
}

export const ShellServicesContext = createContext<ShellServices | null>(null);

export function useShellServices(): ShellServices {
  const services = useContext(ShellServicesContext);
  if (services === null) throw new Error('the workspace shell is shown without its services');
  return services;
}
