import { describe, expect, it, vi } from 'vitest';
import type { Channel, ChannelMember } from '../wire/records';
import { ChannelList } from './channelList';
import { DirectMessages } from './directMessages';
import { ch, fakeServerOperations, person } from './testing/shellServices';
import { deferred } from './testing/pending';
import { WorkspaceList } from './workspaceList';

const USER = { id: 'u-me', email: 'Me@x.test' };
const ME = person('u-me', 'me@x.test', 'Me Myself');
const BO = person('u2', 'bo@x.test', 'Bo');

/** The three lists over fake server operations, with workspace w1 selected and its channels listed. */
async function inWorkspace(listed: Channel[], members: Record<string, ChannelMember[]> = {}) {
  const server = fakeServerOperations();
  server.channelMembers.mockImplementation(async (id) => members[id] ?? []);
  const workspaces = new WorkspaceList(server);
  const channels = new ChannelList(server, workspaces);
  const directMessages = new DirectMessages(server, channels);
  server.listChannels.mockResolvedValueOnce(listed);
  workspaces.select('w1');
  await vi.waitFor(() => expect(channels.snapshot().channels).toEqual(listed));
  const dms = listed.filter((c) => c.kind === 'dm');
  await vi.waitFor(() => expect(Object.keys(directMessages.snapshot().members)).toHaveLength(dms.length));
  return { server, workspaces, channels, directMessages };
}

describe('members of direct messages', () => {
  it('are asked for each direct message of a new list that has none known, until they load', async () => {
    const answers = new Map<string, ReturnType<typeof deferred<ChannelMember[]>>>();
    const server = fakeServerOperations();
    server.channelMembers.mockImplementation((id) => {
      answers.set(id, deferred<ChannelMember[]>());
      return answers.get(id)!.promise;
    });
    const workspaces = new WorkspaceList(server);
    const channels = new ChannelList(server, workspaces);
    const directMessages = new DirectMessages(server, channels);
    server.listChannels.mockResolvedValueOnce([ch('c1'), ch('d1', 'dm'), ch('d2', 'dm')]);
    workspaces.select('w1');
    await vi.waitFor(() => expect(server.channelMembers.mock.calls).toEqual([['d1'], ['d2']]));
    answers.get('d1')!.resolve([ME, BO]);
    answers.get('d2')!.reject(new Error('offline'));
    await answers.get('d1')!.promise;
    await answers.get('d2')!.promise.catch(() => {});
    // d2's failure is known as one: its label must not take it for a list of no one.
    expect(directMessages.snapshot().members).toEqual({ d1: [ME, BO], d2: null });

    // Only d2's are asked again for the next list; an unchanged list asks nothing.
    server.listChannels.mockResolvedValueOnce([ch('d1', 'dm'), ch('d2', 'dm')]);
    channels.load();
    await vi.waitFor(() => expect(server.channelMembers.mock.calls.slice(2)).toEqual([['d2']]));
    channels.openChannel(null);
    expect(server.channelMembers).toHaveBeenCalledTimes(3);

    // Failed again, they are asked for once more when d2 is opened, and no more once they load.
    answers.get('d2')!.reject(new Error('offline'));
    await answers.get('d2')!.promise.catch(() => {});
    await vi.waitFor(() => expect(directMessages.snapshot().members).toEqual({ d1: [ME, BO], d2: null }));
    channels.openChannel(ch('d2', 'dm'));
    channels.openChannel(ch('d1', 'dm'));
    expect(server.channelMembers.mock.calls.slice(3)).toEqual([['d2']]);
    answers.get('d2')!.resolve([ME, BO]);
    await vi.waitFor(() => expect(directMessages.snapshot().members).toEqual({ d1: [ME, BO], d2: [ME, BO] }));
    channels.openChannel(ch('d2', 'dm'));
    expect(server.channelMembers).toHaveBeenCalledTimes(4);
  });
});

describe('starting a direct message', () => {
  it.each<[string, string, string]>([
    ['only the own address', 'ME@x.test', 'Enter one or more email addresses.'],
    ['only separators', ' ,, ', 'Enter one or more email addresses.'],
  ])('says so for %s, asks nothing and keeps the text', async (_, typed, error) => {
    const { server, directMessages } = await inWorkspace([]);
    directMessages.setDraft(typed);
    await directMessages.start(USER);
    expect(directMessages.snapshot()).toEqual({ members: {}, draft: typed, error });
    expect(server.createChannel).not.toHaveBeenCalled();
    directMessages.setDraft(`${typed}b`);
    expect(directMessages.snapshot().error).toBeNull();
  });

  it('does nothing without a selected workspace', async () => {
    const server = fakeServerOperations();
    const directMessages = new DirectMessages(server, new ChannelList(server, new WorkspaceList(server)));
    directMessages.setDraft('bo@x.test');
    await directMessages.start(USER);
    expect(directMessages.snapshot()).toEqual({ members: {}, draft: 'bo@x.test', error: null });
    expect(server.createChannel).not.toHaveBeenCalled();
  });

  it('opens the direct message that has exactly these people, whatever their order and case', async () => {
    const { server, channels, directMessages } = await inWorkspace([ch('d0', 'dm'), ch('d1', 'dm')], {
      d0: [ME, BO],
      d1: [ME, BO, person('u3', 'cy@x.test', 'Cy')],
    });
    directMessages.setDraft('CY@x.test,  bo@X.test me@x.test');
    await directMessages.start(USER);
    expect(channels.snapshot().open).toEqual(ch('d1', 'dm'));
    expect(directMessages.snapshot().draft).toBe('');
    expect(server.createChannel).not.toHaveBeenCalled();
  });

  it('makes a new one with whoever has an account, opens it as listed and names the others', async () => {
    const { server, channels, directMessages } = await inWorkspace([ch('c1')]);
    const created = ch('d7', 'dm', 'bo@x.test, nobody@x.test');
    server.createChannel.mockResolvedValue(created);
    server.addChannelMember.mockImplementation(async (_, email) => {
      if (email === 'nobody@x.test') throw new Error('User not found');
      return {};
    });
    server.listChannels.mockResolvedValue([ch('c1'), { ...created, name: 'as listed' }]);
    server.channelMembers.mockResolvedValue([ME, BO]);
    directMessages.setDraft('bo@x.test, Nobody@x.test');
    await directMessages.start(USER);

    expect(server.createChannel).toHaveBeenCalledWith('w1', 'bo@x.test, nobody@x.test', 'STRONG', 'dm');
    expect(server.addChannelMember.mock.calls).toEqual([
      ['d7', 'bo@x.test'],
      ['d7', 'nobody@x.test'],
    ]);
    expect(channels.snapshot().channels).toEqual([ch('c1'), { ...created, name: 'as listed' }]);
    expect(channels.snapshot().open).toEqual({ ...created, name: 'as listed' });
    expect(directMessages.snapshot()).toEqual({
      members: { d7: [ME, BO] },
      draft: '',
      error: 'No account found for: nobody@x.test',
    });
  });

  it('opens the created one itself when the new list lacks it, and knows when its members could not be had', async () => {
    const { server, channels, directMessages } = await inWorkspace([]);
    const created = ch('d7', 'dm', 'bo@x.test');
    server.createChannel.mockResolvedValue(created);
    server.addChannelMember.mockResolvedValue({});
    server.channelMembers.mockRejectedValue(new Error('offline'));
    directMessages.setDraft('bo@x.test');
    await directMessages.start(USER);
    expect(channels.snapshot().open).toBe(created);
    expect(directMessages.snapshot()).toEqual({ members: { d7: null }, draft: '', error: null });
  });

  it.each<[string, unknown, string]>([
    ['a refused creation', new Error('Forbidden'), 'Forbidden'],
    ['a failure that is no error object', '??', 'Could not start the direct message.'],
  ])('shows a line for %s and keeps the text', async (_, failure, error) => {
    const { server, directMessages } = await inWorkspace([]);
    server.createChannel.mockRejectedValue(failure);
    directMessages.setDraft('bo@x.test');
    await directMessages.start(USER);
    expect(directMessages.snapshot()).toEqual({ members: {}, draft: 'bo@x.test', error });
  });

  it.each<[string, string[], Channel[], Channel[]]>([
    ['another workspace is shown', ['w2'], [ch('c9')], [ch('c9')]],
    ['its workspace was chosen again since', ['w2', 'w1'], [ch('c1')], [ch('c1'), ch('d7', 'dm', 'bo@x.test')]],
  ])(
    'shows a new one that answers late only in its own workspace, unopened, when %s',
    async (_, moves, before, after) => {
      const { server, workspaces, channels, directMessages } = await inWorkspace([ch('c1')]);
      const created = ch('d7', 'dm', 'bo@x.test');
      const made = deferred<Channel>();
      server.createChannel.mockReturnValue(made.promise);
      server.addChannelMember.mockResolvedValue({});
      // w1 chosen again lists what the server had then: not yet the direct message.
      let listedW1 = [ch('c1')];
      server.listChannels.mockImplementation(async (id) => (id === 'w1' ? listedW1 : [ch('c9')]));
      directMessages.setDraft('bo@x.test');
      const starting = directMessages.start(USER);
      for (const id of moves) workspaces.select(id);
      await vi.waitFor(() => expect(channels.snapshot().channels).toEqual(before));
      listedW1 = [ch('c1'), created];
      made.resolve(created);
      await starting;
      expect(server.listChannels.mock.calls.at(-1)).toEqual(['w1']);
      expect(channels.snapshot()).toMatchObject({ workspaceId: moves.at(-1), channels: after, open: null });
      expect(directMessages.snapshot()).toEqual({ members: { d7: [] }, draft: '', error: null });
    },
  );

  it('keeps what was typed while a new one was being made', async () => {
    const { server, channels, directMessages } = await inWorkspace([]);
    const made = deferred<Channel>();
    server.createChannel.mockReturnValue(made.promise);
    server.addChannelMember.mockResolvedValue({});
    directMessages.setDraft('bo@x.test');
    const starting = directMessages.start(USER);
    directMessages.setDraft('cy@x.test');
    made.resolve(ch('d7', 'dm', 'bo@x.test'));
    await starting;
    expect(channels.snapshot().open).toEqual(ch('d7', 'dm', 'bo@x.test'));
    expect(directMessages.snapshot().draft).toBe('cy@x.test');
  });
});
