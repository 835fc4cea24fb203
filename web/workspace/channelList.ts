// The channels of the selected workspace, the one open, and the name typed for a new one.
import type { Channel } from '../wire/records';
import type { ShellServices } from './shellServices';
import { ShellStore } from './shellStore';
import type { WorkspaceList } from './workspaceList';

export interface ChannelListState {
  /** The workspace whose channels these are. */
  workspaceId: string | null;
  /** Channels and direct messages, in the server's order. */
  channels: Channel[];
  open: Channel | null;
  draft: string;
}

export class ChannelList extends ShellStore<ChannelListState> {
  // Counts the workspace choices, so an answer for an earlier one is known as stale.
  private choice = 0;

  constructor(
    private readonly services: Pick<ShellServices, 'listChannels' | 'createChannel'>,
    workspaces: WorkspaceList,
  ) {
    super({ workspaceId: null, channels: [], open: null, draft: '' });
    workspaces.subscribe(() => {
      const { selectedId } = workspaces.snapshot();
      if (selectedId !== this.snapshot().workspaceId) this.show(selectedId);
    });
  }

  // The list shown is always the selected workspace's: the last one's goes at once, and an
  // answer for a workspace no longer selected is dropped.
  private show(workspaceId: string | null): void {
    const choice = ++this.choice;
    this.update({ workspaceId, channels: [], open: null });
    if (workspaceId === null) return;
    this.services.listChannels(workspaceId).then(
      (channels) => {
        if (choice === this.choice) this.update({ channels });
      },
      () => {},
    );
  }

  /** Opens a channel in the main column, or closes the open one. */
  openChannel(open: Channel | null): void {
    this.update({ open });
  }

  /** Shows a list of the workspace's channels fetched elsewhere. */
  replace(channels: Channel[]): void {
    this.update({ channels });
  }

  setDraft(draft: string): void {
    this.update({ draft });
  }

  /** Creates a channel under the typed name and opens it; on failure the typed name stays. */
  async create(): Promise<void> {
    const { workspaceId, draft } = this.snapshot();
    const name = draft.trim();
    if (workspaceId === null || name === '') return;
    let channel: Channel;
    try {
      channel = await this.services.createChannel(workspaceId, name);
    } catch {
      return;
    }
    this.update({ channels: [...this.snapshot().channels, channel], open: channel, draft: '' });
  }
}
