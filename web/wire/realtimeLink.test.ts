import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ChannelLink, realtimeUrl } from './realtimeLink';
import { FakeSocket } from './testing/fakeSocket';

beforeEach(() => {
  FakeSocket.reset();
  vi.stubGlobal('WebSocket', FakeSocket);
  vi.stubGlobal('location', { protocol: 'http:', host: 'chat.test' });
});
afterEach(() => vi.unstubAllGlobals());

const tickets = () => {
  let n = 0;
  return vi.fn(async () => ({ ticket: `t${++n}` }));
};
const opened = async (link: ChannelLink) => vi.waitFor(() => expect(link.state).toBe('open'));

describe('realtimeUrl', () => {
  it.each([
    ['https:', 'chat.example:8443', 'wss://chat.example:8443/api/v1/ws?ticket=t1&channel=c1'],
    ['http:', 'localhost:8787', 'ws://localhost:8787/api/v1/ws?ticket=t1&channel=c1'],
    ['velmio:', 'localhost', 'ws://localhost/api/v1/ws?ticket=t1&channel=c1'],
  ])('a page on %s uses the right scheme', (protocol, host, url) => {
    expect(realtimeUrl({ protocol, host }, 't1', 'c1')).toBe(url);
  });

  it('encodes the query values, so a value cannot add or replace a field', () => {
    const url = new URL(realtimeUrl({ protocol: 'http:', host: 'h' }, 'a+b/c=&channel=evil', 'c 1&ticket=x#y'));
    expect([...url.searchParams]).toEqual([
      ['ticket', 'a+b/c=&channel=evil'],
      ['channel', 'c 1&ticket=x#y'],
    ]);
    expect(url.hash).toBe('');
  });
});

describe('frames by kind', () => {
  const listening = async () => {
    const link = new ChannelLink('c1', tickets());
    link.hold();
    await opened(link);
    const heard: Array<[string, unknown]> = [];
    for (const kind of ['message', 'message_deleted', 'reaction', 'call-invite']) {
      link.on(kind, (frame) => heard.push([kind, frame]));
    }
    return { heard, socket: FakeSocket.last };
  };

  it.each<[string, unknown, string[]]>([
    ['a message', { type: 'message', message: { id: 'm1' } }, ['message']],
    ['a deletion', { type: 'message_deleted', message_id: 'm1' }, ['message_deleted']],
    ['a reaction change', { type: 'reaction' }, ['reaction']],
    ['a call frame', { type: 'call-invite', from: 'u2' }, ['call-invite']],
    ['an unknown type', { type: 'typing' }, []],
    ['a type that is no text', { type: 7 }, []],
    ['JSON that is no object', 42, []],
    ['JSON null', null, []],
    ['a list', [{ type: 'reaction' }], []],
    ['no JSON', 'not json', []],
  ])('%s', async (_, data, kinds) => {
    const { heard, socket } = await listening();
    socket.receive(data);
    expect(heard.map(([kind]) => kind)).toEqual(kinds);
    if (kinds.length) expect(heard[0]![1]).toEqual(data);
  });

  it('drops a frame a listener fails on for that listener alone, and handles the next', async () => {
    const link = new ChannelLink('c1', tickets());
    link.hold();
    await opened(link);
    const failing = vi.fn().mockImplementationOnce(() => {
      throw new Error('boom');
    });
    const other = vi.fn();
    link.on('message_deleted', failing);
    link.on('message_deleted', other);
    for (const data of [
      { type: 'message_deleted', message_id: 'a' },
      '{"type":"message_deleted"',
      { type: 'message_deleted', message_id: 'b' },
    ]) {
      FakeSocket.last.receive(data);
    }
    const ids = (fn: typeof other) => fn.mock.calls.map(([frame]) => frame.message_id);
    expect(ids(failing)).toEqual(['a', 'b']);
    expect(ids(other)).toEqual(['a', 'b']);
  });
});

describe('life and sending', () => {
  it('opens one socket with a fresh ticket at the first hold, and closes when the last holder lets go', async () => {
    const ticket = tickets();
    const link = new ChannelLink('c 1', ticket);
    expect(FakeSocket.all).toHaveLength(0);
    const releaseView = link.hold();
    const releaseCall = link.hold();
    await opened(link);
    expect(ticket).toHaveBeenCalledTimes(1);
    expect(FakeSocket.all.map((s) => s.url)).toEqual(['ws://chat.test/api/v1/ws?ticket=t1&channel=c+1']);
    releaseView();
    releaseView();
    expect(link.state).toBe('open');
    releaseCall();
    expect(link.state).toBe('closed');
    expect(FakeSocket.last.closed).toBe(true);
    // Closed for good: holding it again opens nothing.
    link.hold();
    expect(FakeSocket.all).toHaveLength(1);
  });

  it('says nothing more once closed, even for a frame its socket still delivers', async () => {
    const link = new ChannelLink('c1', tickets());
    const release = link.hold();
    await opened(link);
    const heard = vi.fn();
    link.on('reaction', heard);
    release();
    FakeSocket.last.receive({ type: 'reaction' });
    expect(heard).not.toHaveBeenCalled();
  });

  it('opens no socket when it is let go while its ticket is asked for, or the ticket is refused', async () => {
    let answer!: (value: { ticket: string }) => void;
    const slow = new ChannelLink('c1', () => new Promise((resolve) => (answer = resolve)));
    slow.hold()();
    answer({ ticket: 'late' });
    const refused = new ChannelLink('c2', () => Promise.reject(new Error('offline')));
    refused.hold();
    await vi.waitFor(() => expect(refused.state).toBe('closed'));
    await Promise.resolve();
    expect(FakeSocket.all).toHaveLength(0);
  });

  it('sends on an open socket, holds a frame until a connecting one opens, and drops it once closed', async () => {
    FakeSocket.autoOpen = false;
    const link = new ChannelLink('c1', tickets());
    const release = link.hold();
    link.send({ type: 'call-invite' });
    await vi.waitFor(() => expect(FakeSocket.all).toHaveLength(1));
    link.send({ type: 'call-end' });
    const socket = FakeSocket.last;
    expect(socket.sent).toEqual([]);
    socket.open();
    expect(socket.types()).toEqual(['call-invite', 'call-end']);
    link.send({ type: 'ice' });
    release();
    link.send({ type: 'signal' });
    expect(socket.types()).toEqual(['call-invite', 'call-end', 'ice']);
  });
});
