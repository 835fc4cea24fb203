// The direct messages of the channel list: who is in each (for their labels), and starting one
// from typed addresses, which opens the existing one with exactly those people when there is one.
import type { Channel, User } from '../wire/records';
import type { ChannelList } from './channelList';
import type { ShellServices } from './shellServices';
import { ShellStore } from './shellStore';
import { dmAddresses, findReusableDm, type DmMembers } from './shellRules';

export interface DirectMessagesState {
  members: DmMembers;
  draft: string;
  /** The line shown under the input after a start that did not fully work. */
  error: string | null;
}

const loaded = (members: DmMembers, channelId: string) =>
  Object.prototype.hasOwnProperty.call(members, channelId) && members[channelId] !== null;

export class DirectMessages extends ShellStore<DirectMessagesState> {
  // The direct messages whose members are being asked for, so one is never asked twice at once.
  private readonly asking = new Set<string>();

  constructor(
    private readonly services: Pick<
      ShellServices,
      'channelMembers' | 'createChannel' | 'addChannelMember' | 'listChannels'
    >,
    private readonly channels: ChannelList,
  ) {
    super({ members: {}, draft: '', error: null });
    let listed: Channel[] | undefined;
    let opened: Channel | null = null;
    channels.subscribe(() => {
      const { channels: list, open } = channels.snapshot();
      // Members that could not be had are asked for again when their direct message is opened.
      if (open !== opened) {
        opened = open;
        if (open) this.loadMembers([open]);
      }
      if (list === listed) return;
      listed = list;
      this.loadMembers(list);
    });
  }

  // Members already known are not asked for again; a failed ask is said in the label (null), and
  // asked again with the next list or when the direct message is opened.
  private loadMembers(list: Channel[]): void {
    for (const channel of list) {
      const id = channel.id;
      if (channel.kind !== 'dm' || loaded(this.snapshot().members, id) || this.asking.has(id)) continue;
      this.asking.add(id);
      this.services
        .channelMembers(id)
        .catch(() => null)
        .then((members) => {
          this.asking.delete(id);
          this.update({ members: { ...this.snapshot().members, [id]: members } });
        });
    }
  }

  /** Asks again for the members of the listed direct messages whose members could not be had. */
  retryMembers(): void {
    this.loadMembers(this.channels.snapshot().channels);
  }

  setDraft(draft: string): void {
    this.update({ draft, error: null });
  }

  /**
   * Opens a direct message with the typed addresses: the existing one with exactly these people,
   * or a new one with everyone who has an account, naming the addresses that have none. A new
   * one shows in the workspace it was made in, also when the user has moved on meanwhile.
   */
  async start(user: Pick<User, 'id' | 'email'>): Promise<void> {
    this.update({ error: null });
    const made = this.channels.showing();
    if (made === null) return;
    const { draft } = this.snapshot();
    const addresses = dmAddresses(draft, user.email);
    if (addresses.length === 0) {
      this.update({ error: 'Enter one or more email addresses.' });
      return;
    }
    const existing = findReusableDm(this.channels.snapshot().channels, this.snapshot().members, user.id, addresses);
    if (existing) {
      this.channels.openChannel(existing);
      this.update({ draft: '' });
      return;
    }
    try {
      const created = await this.services.createChannel(made.workspaceId, addresses.join(', '), 'STRONG', 'dm');
      const notFound: string[] = [];
      for (const address of addresses) {
        try {
          await this.services.addChannelMember(created.id, address);
        } catch {
          notFound.push(address);
        }
      }
      const listed = await this.services.listChannels(made.workspaceId);
      // Members that could not be had are never taken for none: the label says they could not load.
      const members = await this.services.channelMembers(created.id).catch(() => null);
      this.update({ members: { ...this.snapshot().members, [created.id]: members } });
      this.channels.added(made, created, listed);
      // What the user typed since is theirs; the addresses that made this one are used up.
      if (this.snapshot().draft === draft) this.update({ draft: '' });
      if (notFound.length > 0) this.update({ error: `No account found for: ${notFound.join(', ')}` });
    } catch (err) {
      this.update({ error: err instanceof Error ? err.message : 'Could not start the direct message.' });
    }
  }
}
