import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ChannelLink, MAX_HELD_FRAMES, RECONNECT_WAITS_MS, realtimeUrl } from './realtimeLink';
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

  it('opens no socket when it is let go while its ticket is asked for', async () => {
    let answer!: (value: { ticket: string }) => void;
    const slow = new ChannelLink('c1', () => new Promise((resolve) => (answer = resolve)));
    slow.hold()();
    answer({ ticket: 'late' });
    await Promise.resolve();
    expect(slow.state).toBe('closed');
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

describe('after a drop', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  });
  afterEach(() => vi.useRealTimers());

  /** A held link, open on its first socket, with a ticket function the test can make refuse. */
  async function openLink() {
    let refusing = false;
    let n = 0;
    const ticket = vi.fn(async () => {
      if (refusing) throw new Error('try later');
      return { ticket: `t${++n}` };
    });
    const link = new ChannelLink('c1', ticket);
    const release = link.hold();
    await opened(link);
    const reopened = vi.fn();
    link.onReopen(reopened);
    return { link, ticket, release, reopened, refuse: (on: boolean) => (refusing = on) };
  }

  it('opens again with a fresh ticket, keeps its handlers, and says it reopened', async () => {
    const { link, ticket, reopened } = await openLink();
    const heard = vi.fn();
    link.on('message', heard);
    const first = FakeSocket.last;
    first.drop();
    expect(link.state).toBe('reconnecting');
    await vi.advanceTimersByTimeAsync(RECONNECT_WAITS_MS[0]!);
    await opened(link);
    expect(ticket).toHaveBeenCalledTimes(2);
    expect(FakeSocket.all.map((s) => new URL(s.url).searchParams.get('ticket'))).toEqual(['t1', 't2']);
    expect(reopened).toHaveBeenCalledTimes(1);

    first.receive({ type: 'message', message: { id: 'stale' } });
    FakeSocket.last.receive({ type: 'message', message: { id: 'live' } });
    expect(heard.mock.calls.map(([frame]) => frame.message.id)).toEqual(['live']);
  });

  it('waits longer before each try, is down after the last, and tries again from the start on reconnect', async () => {
    const { link, ticket, reopened, refuse } = await openLink();
    refuse(true);
    FakeSocket.last.drop();
    for (const [i, wait] of RECONNECT_WAITS_MS.entries()) {
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(ticket).toHaveBeenCalledTimes(1 + i);
      expect(link.state).toBe('reconnecting');
      await vi.advanceTimersByTimeAsync(1);
      expect(ticket).toHaveBeenCalledTimes(2 + i);
    }
    expect(link.state).toBe('down');
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(ticket).toHaveBeenCalledTimes(1 + RECONNECT_WAITS_MS.length);
    expect(reopened).not.toHaveBeenCalled();

    refuse(false);
    link.reconnect();
    expect(link.state).toBe('reconnecting');
    await opened(link);
    expect(reopened).toHaveBeenCalledTimes(1);
    // Open again: the next drop starts from the shortest wait.
    FakeSocket.last.drop();
    await vi.advanceTimersByTimeAsync(RECONNECT_WAITS_MS[0]!);
    await opened(link);
    expect(reopened).toHaveBeenCalledTimes(2);
  });

  it('counts a socket that closes before it opens as a failed try', async () => {
    const { link, ticket } = await openLink();
    FakeSocket.autoOpen = false;
    FakeSocket.last.drop();
    await vi.advanceTimersByTimeAsync(RECONNECT_WAITS_MS[0]!);
    expect(FakeSocket.all).toHaveLength(2);
    FakeSocket.last.drop();
    expect(link.state).toBe('reconnecting');
    await vi.advanceTimersByTimeAsync(RECONNECT_WAITS_MS[1]!);
    expect(ticket).toHaveBeenCalledTimes(3);
    FakeSocket.last.open();
    expect(link.state).toBe('open');
  });

  it('tries again when its first ticket is refused, and says it reopened once open', async () => {
    let n = 0;
    const ticket = vi.fn(async () => {
      if (++n === 1) throw new Error('offline');
      return { ticket: `t${n}` };
    });
    const link = new ChannelLink('c1', ticket);
    const reopened = vi.fn();
    link.onReopen(reopened);
    link.hold();
    await vi.waitFor(() => expect(link.state).toBe('reconnecting'));
    expect(FakeSocket.all).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(RECONNECT_WAITS_MS[0]!);
    await opened(link);
    expect(reopened).toHaveBeenCalledTimes(1);
  });

  it('holds frames sent meanwhile, the newest up to its bound, and sends them in order once open', async () => {
    const { link } = await openLink();
    FakeSocket.last.drop();
    for (let i = 0; i < MAX_HELD_FRAMES + 2; i++) link.send({ type: 'ice', n: i });
    await vi.advanceTimersByTimeAsync(RECONNECT_WAITS_MS[0]!);
    await opened(link);
    const sent = FakeSocket.last.sent.map((frame) => frame.n);
    expect(sent).toEqual(Array.from({ length: MAX_HELD_FRAMES }, (_, i) => i + 2));
  });

  it.each([
    ['while it waits to try again', () => {}],
    ['once it is down', () => vi.advanceTimersByTimeAsync(RECONNECT_WAITS_MS.reduce((a, b) => a + b))],
  ])('never opens again once its holders let go %s', async (_, wait) => {
    const { link, ticket, release, refuse } = await openLink();
    refuse(true);
    FakeSocket.last.drop();
    await wait();
    release();
    expect(link.state).toBe('closed');
    const asked = ticket.mock.calls.length;
    refuse(false);
    link.reconnect();
    link.send({ type: 'ice' });
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(ticket).toHaveBeenCalledTimes(asked);
    expect(FakeSocket.all).toHaveLength(1);
    expect(link.state).toBe('closed');
  });
});
