// The signed-in screen: the top bar, the navigation column, the open channel and its inspector,
// over the workspace list, the channel list and the direct messages.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import type { Channel, User } from '../wire/records';
import type { DeviceIdentity } from '../crypto/identity';
import { useFeature } from '../updates/CapabilitiesProvider';
import { ChannelList } from './channelList';
import { DirectMessages } from './directMessages';
import { useShellServices, type ShellServices } from './shellServices';
import { ShellSidebar } from './ShellSidebar';
import { useSnapshot } from './shellStore';
import { dmLabelFor } from './shellRules';
import { ownsSelected, WorkspaceList } from './workspaceList';

export interface WorkspaceShellProps {
  user: User;
  passphrase?: string;
  onLogout: () => void;
  /** Shown under the top bar: what setting up this device's identity asks of the user. */
  identityPrompt?: ReactNode;
}

export function AdminButton({ isOwner, onOpen }: { isOwner: boolean; onOpen: () => void }) {
  const enabled = useFeature('admin_console');
  if (!isOwner || !enabled) return null;
  return (
    <button type="button" onClick={onOpen}>
      Admin
    </button>
  );
}

function makeLists(services: ShellServices) {
  const workspaces = new WorkspaceList(services);
  const channels = new ChannelList(services, workspaces);
  return { workspaces, channels, directMessages: new DirectMessages(services, channels) };
}

/** This device's identity for the user; null while it is being set up, and for good when that fails. */
function useDeviceIdentity(services: ShellServices, userId: string, passphrase: string | undefined) {
  const [identity, setIdentity] = useState<DeviceIdentity | null>(null);
  useEffect(() => {
    services.setUpIdentity(userId, passphrase).then(setIdentity, (err) => console.error('identity init failed', err));
  }, [services, userId, passphrase]);
  return identity;
}

export function WorkspaceShell({ user, passphrase, onLogout, identityPrompt }: WorkspaceShellProps) {
  const services = useShellServices();
  const { ChannelView, ChannelInspector, AdminConsole, FeatureSwitches } = services.screens;
  const lists = useMemo(() => makeLists(services), [services]);
  const { workspaces, channels, directMessages } = lists;
  const workspaceState = useSnapshot(workspaces);
  const selectedId = workspaceState.selectedId;
  const openChannel = useSnapshot(channels).open;
  const { members } = useSnapshot(directMessages);
  const identity = useDeviceIdentity(services, user.id, passphrase);
  const [adminOpen, setAdminOpen] = useState(false);
  const labelOf = (channel: Channel) => dmLabelFor(channel, members, user.id);

  useEffect(() => {
    workspaces.load();
    services.warmUp();
  }, [workspaces, services]);

  const badge = identity
    ? `🔒 End-to-End · ${identity.profile} · ML-KEM/ML-DSA${identity.encrypted ? ' · Keys Encrypted' : ''}`
    : 'initializing secure identity…';

  return (
    <FeatureSwitches workspaceId={selectedId ?? undefined}>
      <div className="app">
        <header className="topbar">
          <img
            src="/logo.svg"
            alt=""
            className="logo-sm"
            onError={(e) => {
              e.currentTarget.style.display = 'none';
            }}
          />
          <div className="brand small">
            Velmio<sup className="tm">™</sup>
          </div>
          <span className="pq-badge" title="End-to-end encryption uses ML-KEM + ML-DSA + AES-256-GCM">
            {badge}
          </span>
          <div className="spacer" />
          {selectedId !== null && (
            <AdminButton isOwner={ownsSelected(workspaceState, user)} onOpen={() => setAdminOpen(true)} />
          )}
          <span className="muted" dir="auto">
            {user.display_name}
          </span>
          <button type="button" onClick={onLogout}>
            Sign out
          </button>
        </header>
        {identityPrompt}
        {adminOpen && selectedId !== null && (
          <AdminConsole wsId={selectedId} onClose={() => setAdminOpen(false)} requests={services} />
        )}
        <div className={openChannel ? 'columns has-channel' : 'columns'}>
          <ShellSidebar user={user} labelOf={labelOf} {...lists} />
          <main className="main" aria-live="polite">
            {openChannel && identity ? (
              <ChannelView
                channel={openChannel}
                user={user}
                identity={identity}
                onBack={() => channels.openChannel(null)}
                dmLabel={openChannel.kind === 'dm' ? labelOf(openChannel) : undefined}
              />
            ) : openChannel ? (
              <div className="center muted">Initializing post-quantum identity…</div>
            ) : (
              <div className="center muted">Select or create a channel.</div>
            )}
          </main>
          <aside className="inspector" aria-label="Channel security">
            {openChannel ? (
              <ChannelInspector channel={openChannel} user={user} identity={identity} requests={services} />
            ) : (
              <div className="muted pad">—</div>
            )}
          </aside>
        </div>
      </div>
    </FeatureSwitches>
  );
}
