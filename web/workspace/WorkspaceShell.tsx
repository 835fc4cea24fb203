import { useEffect, useRef, useState } from 'react';
import { AdminConsole } from '../admin/AdminConsole';
import { ChannelInspector } from '../admin/ChannelInspector';
import { sharedFingerprints } from '../admin/fingerprints';
import { api } from '../wire/api';
import type { Channel, SecurityProfile, User, Workspace } from '../wire/records';
import { ensureIdentity, type DeviceIdentity } from '../crypto/identity';
import { CapabilitiesProvider, useFeature } from '../updates/CapabilitiesProvider';
import { ChannelView } from './ChannelView';
import { onEnter } from './enterKey';
import { sharedOpenRunner } from './openRunner';
import { deviceName, dmAddresses, dmLabelFor, findReusableDm, initialsOf, type DmMembers } from './shellRules';

export interface WorkspaceShellProps {
  user: User;
  passphrase?: string;
  onLogout: () => void;
}

/** The profile of every device identity made here. */
export const DEFAULT_DEVICE_PROFILE: SecurityProfile = 'STRONG';

// Identity set-ups for one user run one after another: two overlapping ones could each find no
// stored identity and register two devices. A later one loads what the first one stored.
const settingUp = new Map<string, Promise<unknown>>();

function ensureIdentityOnce(userId: string, passphrase: string | undefined): Promise<DeviceIdentity> {
  const registerDevice = async (kemPublicKeyB64: string, sigPublicKeyB64: string, profile: SecurityProfile) => {
    const platform = typeof navigator === 'undefined' ? '' : navigator.platform;
    return (await api.createDevice(deviceName(platform), profile, kemPublicKeyB64, sigPublicKeyB64)).id;
  };
  const before = settingUp.get(userId) ?? Promise.resolve();
  const run = before
    .catch(() => undefined)
    .then(() => ensureIdentity(userId, DEFAULT_DEVICE_PROFILE, registerDevice, passphrase || undefined));
  settingUp.set(userId, run);
  const done = () => settingUp.get(userId) === run && settingUp.delete(userId);
  run.then(done, done);
  return run;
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

export function WorkspaceShell({ user, passphrase, onLogout }: WorkspaceShellProps) {
  const [workspaceList, setWorkspaceList] = useState<Workspace[]>([]);
  const [selectedWorkspaceId, setSelectedWorkspaceId] = useState<string | null>(null);
  const [channelList, setChannelList] = useState<Channel[]>([]);
  const [openChannel, setOpenChannel] = useState<Channel | null>(null);
  const [identity, setIdentity] = useState<DeviceIdentity | null>(null);
  const [newWorkspaceName, setNewWorkspaceName] = useState('');
  const [newChannelName, setNewChannelName] = useState('');
  const [dmInput, setDmInput] = useState('');
  const [dmError, setDmError] = useState<string | null>(null);
  const [dmMembers, setDmMembers] = useState<DmMembers>({});
  const [adminOpen, setAdminOpen] = useState(false);
  // Read by the members load, which runs on list changes only.
  const dmMembersRef = useRef(dmMembers);
  dmMembersRef.current = dmMembers;

  const isOwner = workspaceList.some((w) => w.id === selectedWorkspaceId && w.owner_id === user.id);
  const channels = channelList.filter((c) => c.kind !== 'dm');
  const directMessages = channelList.filter((c) => c.kind === 'dm');
  const labelOf = (channel: Channel) => dmLabelFor(channel, dmMembers, user.id);

  useEffect(() => {
    api.listWorkspaces().then(setWorkspaceList, () => {});
    // What opens messages and the worker that computes safety numbers start now, so they are
    // ready by the time a channel is opened.
    sharedOpenRunner();
    sharedFingerprints();
  }, []);

  useEffect(() => {
    ensureIdentityOnce(user.id, passphrase).then(setIdentity, (err) => console.error('identity init failed', err));
  }, [user.id, passphrase]);

  // The list shown is always the selected workspace's: the last one's goes at once, and an answer
  // for a workspace no longer selected is dropped.
  useEffect(() => {
    setOpenChannel(null);
    setChannelList([]);
    if (selectedWorkspaceId === null) return;
    let current = true;
    api.listChannels(selectedWorkspaceId).then(
      (list) => current && setChannelList(list),
      () => {},
    );
    return () => {
      current = false;
    };
  }, [selectedWorkspaceId]);

  useEffect(() => {
    for (const channel of channelList) {
      if (channel.kind !== 'dm' || Object.prototype.hasOwnProperty.call(dmMembersRef.current, channel.id)) continue;
      api.channelMembers(channel.id).then(
        (members) => setDmMembers((known) => ({ ...known, [channel.id]: members })),
        () => {},
      );
    }
  }, [channelList]);

  async function createWorkspaceAndSelect(text: string) {
    const name = text.trim();
    if (name === '') return;
    try {
      const workspace = await api.createWorkspace(name);
      setWorkspaceList((list) => [...list, workspace]);
      setSelectedWorkspaceId(workspace.id);
      setNewWorkspaceName('');
    } catch {
      // Nothing is shown; the typed name stays.
    }
  }

  async function createChannelAndOpen(text: string) {
    const name = text.trim();
    if (selectedWorkspaceId === null || name === '') return;
    try {
      const channel = await api.createChannel(selectedWorkspaceId, name);
      setChannelList((list) => [...list, channel]);
      setOpenChannel(channel);
      setNewChannelName('');
    } catch {
      // Nothing is shown; the typed name stays.
    }
  }

  async function startDirectMessage(text: string) {
    setDmError(null);
    const workspaceId = selectedWorkspaceId;
    if (workspaceId === null) return;
    const addresses = dmAddresses(text, user.email);
    if (addresses.length === 0) {
      setDmError('Enter one or more email addresses.');
      return;
    }
    const existing = findReusableDm(channelList, dmMembers, user.id, addresses);
    if (existing) {
      setOpenChannel(existing);
      setDmInput('');
      return;
    }
    try {
      const created = await api.createChannel(workspaceId, addresses.join(', '), 'STRONG', 'dm');
      const notFound: string[] = [];
      for (const address of addresses) {
        try {
          await api.addChannelMember(created.id, address);
        } catch {
          notFound.push(address);
        }
      }
      const list = await api.listChannels(workspaceId);
      setChannelList(list);
      const members = await api.channelMembers(created.id).catch(() => []);
      setDmMembers((known) => ({ ...known, [created.id]: members }));
      setOpenChannel(list.find((c) => c.id === created.id) ?? created);
      setDmInput('');
      if (notFound.length > 0) setDmError(`No account found for: ${notFound.join(', ')}`);
    } catch (err) {
      setDmError(err instanceof Error ? err.message : 'Could not start the direct message.');
    }
  }

  const badge = identity
    ? `🔒 End-to-End · ${identity.profile} · ML-KEM/ML-DSA${identity.encrypted ? ' · Keys Encrypted' : ''}`
    : 'initializing secure identity…';

  return (
    <CapabilitiesProvider workspaceId={selectedWorkspaceId ?? undefined}>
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
          {selectedWorkspaceId !== null && <AdminButton isOwner={isOwner} onOpen={() => setAdminOpen(true)} />}
          <span className="muted">{user.display_name}</span>
          <button type="button" onClick={onLogout}>
            Sign out
          </button>
        </header>
        {adminOpen && selectedWorkspaceId !== null && (
          <AdminConsole wsId={selectedWorkspaceId} onClose={() => setAdminOpen(false)} />
        )}
        <div className={openChannel ? 'columns has-channel' : 'columns'}>
          <nav className="sidebar" aria-label="Navigation">
            <div className="section-head">
              <h2>Workspaces</h2>
            </div>
            <ul>
              {workspaceList.map((workspace) => (
                <li key={workspace.id}>
                  <button
                    type="button"
                    className={workspace.id === selectedWorkspaceId ? 'active' : undefined}
                    onClick={() => setSelectedWorkspaceId(workspace.id)}
                  >
                    {workspace.name} <span className="pill">{workspace.min_profile}</span>
                  </button>
                </li>
              ))}
            </ul>
            <input
              className="sidebar-new"
              placeholder="+ new workspace"
              aria-label="New workspace name"
              value={newWorkspaceName}
              onChange={(e) => setNewWorkspaceName(e.target.value)}
              onKeyDown={onEnter(() => void createWorkspaceAndSelect(newWorkspaceName))}
            />
            {selectedWorkspaceId !== null && (
              <>
                <div className="section-head">
                  <h2>Channels</h2>
                </div>
                <ul>
                  {channels.map((channel) => (
                    <li key={channel.id}>
                      <button
                        type="button"
                        className={channel.id === openChannel?.id ? 'active' : undefined}
                        onClick={() => setOpenChannel(channel)}
                      >
                        # {channel.name} <span className="pill">{channel.min_profile}</span>
                      </button>
                    </li>
                  ))}
                </ul>
                <input
                  className="sidebar-new"
                  placeholder="+ new channel"
                  aria-label="New channel name"
                  value={newChannelName}
                  onChange={(e) => setNewChannelName(e.target.value)}
                  onKeyDown={onEnter(() => void createChannelAndOpen(newChannelName))}
                />
                <div className="section-head">
                  <h2>Direct Messages</h2>
                </div>
                <ul>
                  {directMessages.map((channel) => {
                    const label = labelOf(channel);
                    return (
                      <li key={channel.id}>
                        <button
                          type="button"
                          className={channel.id === openChannel?.id ? 'dm-item active' : 'dm-item'}
                          onClick={() => setOpenChannel(channel)}
                        >
                          <span className="dm-avatar" aria-hidden="true">
                            {initialsOf(label)}
                          </span>
                          <span className="dm-name">{label}</span>
                        </button>
                      </li>
                    );
                  })}
                </ul>
                <input
                  className="sidebar-new"
                  placeholder="+ email, email… to message"
                  aria-label="Start a direct message by email"
                  value={dmInput}
                  onChange={(e) => {
                    setDmInput(e.target.value);
                    setDmError(null);
                  }}
                  onKeyDown={onEnter(() => void startDirectMessage(dmInput))}
                />
                {dmError !== null && (
                  <div className="dm-error" role="alert">
                    {dmError}
                  </div>
                )}
              </>
            )}
          </nav>
          <main className="main" aria-live="polite">
            {openChannel && identity ? (
              <ChannelView
                channel={openChannel}
                user={user}
                identity={identity}
                onBack={() => setOpenChannel(null)}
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
              <ChannelInspector channel={openChannel} user={user} identity={identity} />
            ) : (
              <div className="muted pad">—</div>
            )}
          </aside>
        </div>
      </div>
    </CapabilitiesProvider>
  );
}
