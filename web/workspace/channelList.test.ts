import { describe, expect, it, vi } from 'vitest';
import type { Channel } from '../wire/records';
import { ChannelList } from './channelList';
import { ch, fakeServerOperations } from './testing/shellServices';
import { deferred } from './testing/pending';
import { WorkspaceList } from './workspaceList';

function lists() {
  const server = fakeServerOperations();
  const workspaces = new WorkspaceList(server);
  return { server, workspaces, channels: new ChannelList(server, workspaces) };
}

/** The lists, with every channel list answered by hand: `asked` holds the answers, in order. */
function listsAnsweredByHand() {
  const made = lists();
  const asked: ReturnType<typeof deferred<Channel[]>>[] = [];
  made.server.listChannels.mockImplementation(() => {
    asked.push(deferred<Channel[]>());
    return asked.at(-1)!.promise;
  });
  return { ...made, asked };
}

/** A workspace's list shown with nothing open, typed or failed. */
const SHOWN = { workspaceId: null, channels: [], open: null, draft: '', listError: null, createError: null };

describe('ChannelList', () => {
  it("follows the selected workspace: the last one's list and open channel go at once", async () => {
    const { server, workspaces, channels } = lists();
    const answers = new Map<string, ReturnType<typeof deferred<Channel[]>>>();
    server.listChannels.mockImplementation((id) => {
      answers.set(id, deferred<Channel[]>());
      return answers.get(id)!.promise;
    });
    expect(server.listChannels).not.toHaveBeenCalled();

    workspaces.select('w1');
    answers.get('w1')!.resolve([ch('c1')]);
    await answers.get('w1')!.promise;
    channels.openChannel(ch('c1'));
    channels.setDraft('typed');
    expect(channels.snapshot()).toEqual({
      ...SHOWN,
      workspaceId: 'w1',
      channels: [ch('c1')],
      open: ch('c1'),
      draft: 'typed',
    });

    // Choosing the same workspace again changes nothing and asks nothing.
    workspaces.select('w1');
    expect(server.listChannels).toHaveBeenCalledTimes(1);
    expect(channels.snapshot().open).toEqual(ch('c1'));

    workspaces.select('w2');
    expect(channels.snapshot()).toEqual({ ...SHOWN, workspaceId: 'w2', draft: 'typed' });
  });

  it('drops an answer for an earlier choice, even of the workspace chosen again since', async () => {
    const { server, workspaces, channels, asked } = listsAnsweredByHand();
    workspaces.select('w1');
    workspaces.select('w2');
    workspaces.select('w1');
    expect(server.listChannels.mock.calls).toEqual([['w1'], ['w2'], ['w1']]);

    asked[0]!.resolve([ch('old')]);
    asked[1]!.resolve([ch('c9')]);
    await Promise.all([asked[0]!.promise, asked[1]!.promise]);
    expect(channels.snapshot().channels).toEqual([]);
    asked[2]!.resolve([ch('c1')]);
    await asked[2]!.promise;
    expect(channels.snapshot().channels).toEqual([ch('c1')]);
  });

  it.each<[string, string | null, string, string | null]>([
    ['no workspace is selected', null, 'general', null],
    ['the name is blank', 'w1', '   ', null],
    ['the server refuses', 'w1', ' general ', 'Could not create the channel: Forbidden'],
  ])('keeps the typed text when %s', async (_, workspaceId, typed, createError) => {
    const { server, workspaces, channels } = lists();
    server.createChannel.mockRejectedValue(new Error('Forbidden'));
    if (workspaceId !== null) workspaces.select(workspaceId);
    const before = channels.snapshot().channels;
    channels.setDraft(typed);
    await channels.create();
    expect(server.createChannel.mock.calls).toEqual(createError ? [['w1', 'general']] : []);
    expect(channels.snapshot()).toEqual({ ...SHOWN, workspaceId, channels: before, draft: typed, createError });
    // Typing again takes the line away.
    channels.setDraft(`${typed}x`);
    expect(channels.snapshot().createError).toBeNull();
  });

  it('adds a created channel to the list, opens it and empties the input', async () => {
    const { server, workspaces, channels } = lists();
    const listed = deferred<Channel[]>();
    server.listChannels.mockReturnValue(listed.promise);
    server.createChannel.mockResolvedValue(ch('c5', 'public', 'general'));
    workspaces.select('w3');
    listed.resolve([ch('c1')]);
    await listed.promise;
    channels.setDraft(' general ');
    await channels.create();
    expect(server.createChannel).toHaveBeenCalledWith('w3', 'general');
    expect(channels.snapshot()).toEqual({
      ...SHOWN,
      workspaceId: 'w3',
      channels: [ch('c1'), ch('c5', 'public', 'general')],
      open: ch('c5', 'public', 'general'),
      draft: '',
    });
  });

  it('keeps a channel made while the list was loading when the list answers without it', async () => {
    const { server, workspaces, channels } = lists();
    const listed = deferred<Channel[]>();
    server.listChannels.mockReturnValue(listed.promise);
    server.createChannel.mockResolvedValue(ch('c5', 'public', 'general'));
    workspaces.select('w1');
    channels.setDraft('general');
    await channels.create();
    listed.resolve([ch('c1')]);
    await listed.promise;
    expect(channels.snapshot()).toEqual({
      ...SHOWN,
      workspaceId: 'w1',
      channels: [ch('c1'), ch('c5', 'public', 'general')],
      open: ch('c5', 'public', 'general'),
    });
  });

  it.each<[string, string[], Channel[]]>([
    ['another workspace is shown', ['w2'], [ch('c9')]],
    ['its workspace was chosen again since', ['w2', 'w1'], [ch('c1'), ch('c5', 'public', 'general')]],
  ])(
    'shows a channel whose creation answers late only in its own workspace, unopened, when %s',
    async (_, moves, shown) => {
      const { server, workspaces, channels } = lists();
      server.listChannels.mockImplementation(async (id) => (id === 'w1' ? [ch('c1')] : [ch('c9')]));
      const made = deferred<Channel>();
      server.createChannel.mockReturnValue(made.promise);
      workspaces.select('w1');
      await vi.waitFor(() => expect(channels.snapshot().channels).toEqual([ch('c1')]));
      channels.setDraft('general');
      const creating = channels.create();
      for (const id of moves) workspaces.select(id);
      await vi.waitFor(() => expect(server.listChannels).toHaveBeenCalledTimes(moves.length + 1));
      await vi.waitFor(() => expect(channels.snapshot().channels).not.toEqual([]));
      made.resolve(ch('c5', 'public', 'general'));
      await creating;
      expect(server.createChannel).toHaveBeenCalledWith('w1', 'general');
      // The name is used up; the channel is on the server, listed when its workspace is shown.
      expect(channels.snapshot()).toEqual({ ...SHOWN, workspaceId: moves.at(-1), channels: shown });
    },
  );

  it('keeps what was typed while a creation was under way', async () => {
    const { server, workspaces, channels } = lists();
    const made = deferred<Channel>();
    server.createChannel.mockReturnValue(made.promise);
    workspaces.select('w1');
    channels.setDraft('general');
    const creating = channels.create();
    channels.setDraft('random');
    made.resolve(ch('c5', 'public', 'general'));
    await creating;
    expect(channels.snapshot().draft).toBe('random');
    expect(channels.snapshot().open).toEqual(ch('c5', 'public', 'general'));
  });

  it('says that the list failed, loads it again on retry, and drops a failure of an earlier choice', async () => {
    const { server, workspaces, channels, asked } = listsAnsweredByHand();
    workspaces.select('w1');
    asked[0]!.reject(new Error('Internal Server Error'));
    await vi.waitFor(() =>
      expect(channels.snapshot().listError).toBe(
        'Could not load the channels and direct messages: Internal Server Error',
      ),
    );

    channels.load();
    expect(channels.snapshot().listError).toBeNull();
    expect(server.listChannels.mock.calls).toEqual([['w1'], ['w1']]);
    asked[1]!.resolve([ch('c1')]);
    await vi.waitFor(() => expect(channels.snapshot().channels).toEqual([ch('c1')]));

    workspaces.select('w2');
    workspaces.select('w3');
    asked[2]!.reject(new Error('Internal Server Error'));
    await asked[2]!.promise.catch(() => {});
    expect(channels.snapshot()).toEqual({ ...SHOWN, workspaceId: 'w3' });
  });
});
