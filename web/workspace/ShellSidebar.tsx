// The shell's navigation column: the workspaces, and for the selected one its channels and direct
// messages, each list with the input that makes a new entry on Enter.
import type { Channel, User } from '../wire/records';
import type { ChannelList } from './channelList';
import type { DirectMessages } from './directMessages';
import { onEnter } from './enterKey';
import { FailureLine } from './FailureLine';
import { useSnapshot } from './shellStore';
import { DM_MEMBERS_LIST_FAILED, initialsOf, someDmMembersFailed } from './shellRules';
import type { WorkspaceList } from './workspaceList';

export interface ShellSidebarProps {
  user: User;
  workspaces: WorkspaceList;
  channels: ChannelList;
  directMessages: DirectMessages;
  labelOf: (channel: Channel) => string;
}

function NewEntry(props: {
  placeholder: string;
  label: string;
  value: string;
  onChange: (text: string) => void;
  onEnter: () => void;
}) {
  return (
    <input
      className="sidebar-new"
      placeholder={props.placeholder}
      aria-label={props.label}
      value={props.value}
      onChange={(e) => props.onChange(e.target.value)}
      onKeyDown={onEnter(props.onEnter)}
    />
  );
}

export function ShellSidebar({ user, workspaces, channels, directMessages, labelOf }: ShellSidebarProps) {
  const workspaceState = useSnapshot(workspaces);
  const { workspaces: workspaceList, selectedId, draft: workspaceDraft } = workspaceState;
  const channelState = useSnapshot(channels);
  const { channels: channelList, open, draft: channelDraft } = channelState;
  const { draft: dmDraft, error: dmError, members } = useSnapshot(directMessages);

  return (
    <nav className="sidebar" aria-label="Navigation">
      <div className="section-head">
        <h2>Workspaces</h2>
      </div>
      <ul>
        {workspaceList.map((workspace) => (
          <li key={workspace.id}>
            <button
              type="button"
              className={workspace.id === selectedId ? 'active' : undefined}
              onClick={() => workspaces.select(workspace.id)}
            >
              <span dir="auto">{workspace.name}</span> <span className="pill">{workspace.min_profile}</span>
            </button>
          </li>
        ))}
      </ul>
      <FailureLine className="sidebar-error" text={workspaceState.listError} onRetry={() => workspaces.load()} />
      <NewEntry
        placeholder="+ new workspace"
        label="New workspace name"
        value={workspaceDraft}
        onChange={(text) => workspaces.setDraft(text)}
        onEnter={() => void workspaces.create()}
      />
      <FailureLine className="sidebar-error" text={workspaceState.createError} />
      {selectedId !== null && (
        <>
          <div className="section-head">
            <h2>Channels</h2>
          </div>
          <ul>
            {channelList
              .filter((c) => c.kind !== 'dm')
              .map((channel) => (
                <li key={channel.id}>
                  <button
                    type="button"
                    className={channel.id === open?.id ? 'active' : undefined}
                    onClick={() => channels.openChannel(channel)}
                  >
                    # <span dir="auto">{channel.name}</span> <span className="pill">{channel.min_profile}</span>
                  </button>
                </li>
              ))}
          </ul>
          <FailureLine className="sidebar-error" text={channelState.listError} onRetry={() => channels.load()} />
          <NewEntry
            placeholder="+ new channel"
            label="New channel name"
            value={channelDraft}
            onChange={(text) => channels.setDraft(text)}
            onEnter={() => void channels.create()}
          />
          <FailureLine className="sidebar-error" text={channelState.createError} />
          <div className="section-head">
            <h2>Direct Messages</h2>
          </div>
          <ul>
            {channelList
              .filter((c) => c.kind === 'dm')
              .map((channel) => {
                const label = labelOf(channel);
                return (
                  <li key={channel.id}>
                    <button
                      type="button"
                      className={channel.id === open?.id ? 'dm-item active' : 'dm-item'}
                      onClick={() => channels.openChannel(channel)}
                    >
                      <span className="dm-avatar" aria-hidden="true">
                        {initialsOf(label)}
                      </span>
                      <span className="dm-name" dir="auto">
                        {label}
                      </span>
                    </button>
                  </li>
                );
              })}
          </ul>
          <FailureLine
            className="sidebar-error"
            text={someDmMembersFailed(channelList, members) ? DM_MEMBERS_LIST_FAILED : null}
            onRetry={() => directMessages.retryMembers()}
          />
          <NewEntry
            placeholder="+ email, email… to message"
            label="Start a direct message by email"
            value={dmDraft}
            onChange={(text) => directMessages.setDraft(text)}
            onEnter={() => void directMessages.start(user)}
          />
          {dmError !== null && (
            <div className="dm-error" role="alert">
              {dmError}
            </div>
          )}
        </>
      )}
    </nav>
  );
}
