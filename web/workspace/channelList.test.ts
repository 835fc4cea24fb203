import { describe, expect, it } from 'vitest';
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
    expect(channels.snapshot()).toEqual({ workspaceId: 'w1', channels: [ch('c1')], open: ch('c1'), draft: 'typed' });

    // Choosing the same workspace again changes nothing and asks nothing.
    workspaces.select('w1');
    expect(server.listChannels).toHaveBeenCalledTimes(1);
    expect(channels.snapshot().open).toEqual(ch('c1'));

    workspaces.select('w2');
    expect(channels.snapshot()).toEqual({ workspaceId: 'w2', channels: [], open: null, draft: 'typed' });
  });

  it('drops an answer for an earlier choice, even of the workspace chosen again since', async () => {
    const { server, workspaces, channels } = lists();
    const asked: ReturnType<typeof deferred<Channel[]>>[] = [];
    server.listChannels.mockImplementation(() => {
      asked.push(deferred<Channel[]>());
      return asked.at(-1)!.promise;
    });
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

  it.each<[string, string | null, string, boolean]>([
    ['no workspace is selected', null, 'general', false],
    ['the name is blank', 'w1', '   ', false],
    ['the server refuses', 'w1', ' general ', true],
  ])('keeps the typed text when %s', async (_, workspaceId, typed, asks) => {
    const { server, workspaces, channels } = lists();
    server.createChannel.mockRejectedValue(new Error('Forbidden'));
    if (workspaceId !== null) workspaces.select(workspaceId);
    const before = channels.snapshot().channels;
    channels.setDraft(typed);
    await channels.create();
    expect(server.createChannel.mock.calls).toEqual(asks ? [['w1', 'general']] : []);
    expect(channels.snapshot()).toEqual({ workspaceId, channels: before, open: null, draft: typed });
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
      workspaceId: 'w3',
      channels: [ch('c1'), ch('c5', 'public', 'general')],
      open: ch('c5', 'public', 'general'),
      draft: '',
    });
  });
});
