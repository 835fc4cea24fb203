// The channels of the selected workspace, the one open, and the name typed for a new one.
import type { Channel } from '../wire/records';
import type { ShellServices } from './shellServices';
import { ShellStore } from './shellStore';
import { failureLine } from '../wire/request';
import { CHANNELS_FAILED, CREATE_CHANNEL_FAILED } from './shellRules';
import type { WorkspaceList } from './workspaceList';

export interface ChannelListState {
  /** The workspace whose channels these are. */
  workspaceId: string | null;
  /** Channels and direct messages, in the server's order. */
  channels: Channel[];
  open: Channel | null;
  draft: string;
  /** Says that the list could not be loaded; null while it is loading or loaded. */
  listError: string | null;
  /** Says why the last creation failed; null until one fails, and again once the name changes. */
  createError: string | null;
}

/** One showing of a workspace's list: where a request was made, so its answer lands there. */
export interface Showing {
  readonly workspaceId: string;
  readonly choice: number;
}

/** The server's list, followed by those of `shown` that it lacks (made since it was read). */
const withShown = (listed: Channel[], shown: Channel[]) => [
  ...listed,
  ...shown.filter((c) => !listed.some((l) => l.id === c.id)),
];

export class ChannelList extends ShellStore<ChannelListState> {
  // Counts the workspace choices, so an answer for an earlier one is known as stale.
  private choice = 0;

  constructor(
    private readonly services: Pick<ShellServices, 'listChannels' | 'createChannel'>,
    workspaces: WorkspaceList,
  ) {
    super({ workspaceId: null, channels: [], open: null, draft: '', listError: null, createError: null });
    workspaces.subscribe(() => {
      const { selectedId } = workspaces.snapshot();
      if (selectedId !== this.snapshot().workspaceId) this.show(selectedId);
    });
  }

  // The list shown is always the selected workspace's: the last one's goes at once, and an
  // answer for a workspace no longer selected is dropped.
  private show(workspaceId: string | null): void {
    this.choice += 1;
    this.update({ workspaceId, channels: [], open: null, listError: null });
    this.load();
  }

  /** Loads the shown workspace's list; after a failure, loads it again. */
  load(): void {
    const showing = this.showing();
    if (showing === null) return;
    this.update({ listError: null });
    this.services.listChannels(showing.workspaceId).then(
      (listed) => {
        if (showing.choice === this.choice) this.update({ channels: withShown(listed, this.snapshot().channels) });
      },
      (failure: unknown) => {
        if (showing.choice === this.choice) this.update({ listError: failureLine(CHANNELS_FAILED, failure) });
      },
    );
  }

  /** The workspace shown now, and which choice of it; null while none is selected. */
  showing(): Showing | null {
    const { workspaceId } = this.snapshot();
    return workspaceId === null ? null : { workspaceId, choice: this.choice };
  }

  /** Opens a channel in the main column, or closes the open one. */
  openChannel(open: Channel | null): void {
    this.update({ open });
  }

  /**
   * Adds a channel made in `made`'s workspace, with that workspace's list when one was read after
   * it, and opens it. Nothing of it shows while another workspace is shown, and it is not opened
   * once the user has chosen a workspace again since.
   */
  added(made: Showing, channel: Channel, listed?: Channel[]): void {
    const now = this.snapshot();
    if (now.workspaceId !== made.workspaceId) return;
    const channels = withShown(listed ? withShown(listed, now.channels) : now.channels, [channel]);
    const open = made.choice === this.choice ? channels.find((c) => c.id === channel.id)! : now.open;
    this.update({ channels, open });
  }

  setDraft(draft: string): void {
    this.update({ draft, createError: null });
  }

  /** Creates a channel under the typed name and opens it; on failure the typed name stays. */
  async create(): Promise<void> {
    const made = this.showing();
    const { draft } = this.snapshot();
    const name = draft.trim();
    if (made === null || name === '') return;
    this.update({ createError: null });
    let channel: Channel;
    try {
      channel = await this.services.createChannel(made.workspaceId, name);
    } catch (failure) {
      this.update({ createError: failureLine(CREATE_CHANNEL_FAILED, failure) });
      return;
    }
    this.added(made, channel);
    // What the user typed since is theirs; the name that made this channel is used up.
    if (this.snapshot().draft === draft) this.update({ draft: '' });
  }
}
