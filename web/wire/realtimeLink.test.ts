import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ChannelLink,
  DEFAULT_LINK_TIMINGS,
  LINK_TIMINGS_ENTRY,
  MAX_HELD_FRAMES,
  RECONNECT_WAITS_MS,
  pageLinkTimings,
  realtimeUrl,
  type LinkTimings,
  type Wake,
} from './realtimeLink';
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
  // Each wait drawn halfway below its bound: a draw near 0 would let the retry run within a
  // polling step of \`vi.waitFor\`, before the test has looked at the state between tries.
  const MIDDLE_DRAW = { random: () => 0.5 };

  /** A held link, open on its first socket, with a ticket function the test can make refuse. */
  async function openLink() {
    let refusing = false;
    let n = 0;
    const ticket = vi.fn(async () => {
      if (refusing) throw new Error('try later');
      return { ticket: `t${++n}` };
    });
    const link = new ChannelLink('c1', ticket, MIDDLE_DRAW);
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
    const link = new ChannelLink('c1', ticket, MIDDLE_DRAW);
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

describe('the waits and the watch over an open socket', () => {
  const T = DEFAULT_LINK_TIMINGS;
  let draw = 0.5;
  let wake: (kind: Wake) => void = () => {};
  let hidden = false;

  beforeEach(() => {
    draw = 0.5;
    hidden = false;
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  });
  afterEach(() => vi.useRealTimers());

  /** A held link on a ticket function the test can make refuse, with the draws and wakes in hand. */
  async function heldLink({ open = true } = {}) {
    let refusing = false;
    let n = 0;
    const ticket = vi.fn(async () => {
      if (refusing) throw new Error('try later');
      return { ticket: `t${++n}` };
    });
    const link = new ChannelLink('c1', ticket, {
      timings: {},
      random: () => draw,
      hidden: () => hidden,
      wakes: (listener) => {
        wake = listener;
        return () => (wake = () => {});
      },
    });
    const reopened = vi.fn();
    link.onReopen(reopened);
    const release = link.hold();
    if (open) await opened(link);
    return { link, ticket, release, reopened, refuse: (on: boolean) => (refusing = on) };
  }

  /** Lets `ms` pass and answers whether the link asked for a ticket in the last of them, not before. */
  async function triesAfter(ticket: { mock: { calls: unknown[] } }, ms: number): Promise<boolean> {
    const before = ticket.mock.calls.length;
    await vi.advanceTimersByTimeAsync(ms - 1);
    if (ticket.mock.calls.length !== before) return false;
    await vi.advanceTimersByTimeAsync(1);
    return ticket.mock.calls.length === before + 1;
  }

  const failing: Array<[string, boolean, () => Promise<void>]> = [
    [
      'closes before it opens',
      false,
      async () => {
        await vi.waitFor(() => expect(FakeSocket.last.readyState).toBe(FakeSocket.CONNECTING));
        FakeSocket.last.drop();
      },
    ],
    [
      'opens and drops at once',
      true,
      async () => {
        await vi.waitFor(() => expect(FakeSocket.last.readyState).toBe(FakeSocket.OPEN));
        FakeSocket.last.drop();
      },
    ],
  ];

  it.each(failing)(
    'with tickets granted, a socket that %s waits longer each time and ends at the capped interval',
    async (_, opens, fail) => {
      const { link, ticket } = await heldLink();
      FakeSocket.autoOpen = opens;
      FakeSocket.last.drop();
      for (const bound of RECONNECT_WAITS_MS) {
        expect(link.state).toBe('reconnecting');
        expect(await triesAfter(ticket, bound * draw)).toBe(true);
        await fail();
      }
      expect(link.state).toBe('down');
      for (let i = 0; i < 3; i++) {
        expect(await triesAfter(ticket, T.cappedWaitMs * 0.75)).toBe(true);
        await fail();
        expect(link.state).toBe('down');
      }
    },
  );

  it.each([
    ['stayed open a while', () => vi.advanceTimersByTimeAsync(T.healthyAfterMs + T.watchMs)],
    ['carried a frame', async () => FakeSocket.last.receive({ type: 'reaction' })],
  ])('a socket that %s starts the waits afresh at its next drop', async (_, healthy) => {
    const { link, ticket } = await heldLink();
    FakeSocket.autoOpen = false;
    FakeSocket.last.drop();
    for (const bound of RECONNECT_WAITS_MS.slice(0, 3)) {
      expect(await triesAfter(ticket, bound * draw)).toBe(true);
      FakeSocket.last.drop();
    }
    expect(await triesAfter(ticket, RECONNECT_WAITS_MS[3]! * draw)).toBe(true);
    FakeSocket.last.open();
    await healthy();
    expect(link.state).toBe('open');
    FakeSocket.last.drop();
    expect(await triesAfter(ticket, RECONNECT_WAITS_MS[0]! * draw)).toBe(true);
  });

  it.each([0.1, 0.3, 0.9])('spreads each wait below its bound (draw %f)', async (value) => {
    draw = value;
    const { ticket, refuse } = await heldLink();
    refuse(true);
    FakeSocket.last.drop();
    for (const bound of RECONNECT_WAITS_MS) {
      expect(await triesAfter(ticket, bound * value)).toBe(true);
    }
    expect(ticket).toHaveBeenCalledTimes(1 + RECONNECT_WAITS_MS.length);
    expect(await triesAfter(ticket, (T.cappedWaitMs * (1 + value)) / 2)).toBe(true);
  });

  it('catches up once after a reopening, however many tries it took', async () => {
    const { ticket, reopened, refuse } = await heldLink();
    refuse(true);
    FakeSocket.last.drop();
    for (const bound of RECONNECT_WAITS_MS) await vi.advanceTimersByTimeAsync(bound);
    await vi.advanceTimersByTimeAsync(T.cappedWaitMs * 2);
    expect(ticket.mock.calls.length).toBeGreaterThan(1 + RECONNECT_WAITS_MS.length);
    refuse(false);
    await vi.advanceTimersByTimeAsync(T.cappedWaitMs);
    expect(FakeSocket.all).toHaveLength(2);
    expect(reopened).toHaveBeenCalledTimes(1);
  });

  it.each<[Wake]>([['online'], ['visible']])(
    'a link that waits tries at once when the page says %s, once',
    async (kind) => {
      const { link, ticket, refuse } = await heldLink();
      refuse(true);
      FakeSocket.last.drop();
      for (const bound of RECONNECT_WAITS_MS) await vi.advanceTimersByTimeAsync(bound);
      expect(link.state).toBe('down');
      const asked = ticket.mock.calls.length;
      refuse(false);
      wake(kind);
      wake(kind);
      await opened(link);
      expect(ticket).toHaveBeenCalledTimes(asked + 1);
    },
  );

  it('tries at once on Reconnect, its tries counted afresh', async () => {
    const { link, ticket, refuse } = await heldLink();
    refuse(true);
    FakeSocket.last.drop();
    for (const bound of RECONNECT_WAITS_MS) await vi.advanceTimersByTimeAsync(bound);
    expect(link.state).toBe('down');
    const asked = ticket.mock.calls.length;
    link.reconnect();
    expect(link.state).toBe('reconnecting');
    await vi.advanceTimersByTimeAsync(0);
    expect(ticket).toHaveBeenCalledTimes(asked + 1);
    expect(await triesAfter(ticket, RECONNECT_WAITS_MS[0]! * draw)).toBe(true);
  });

  // Each leaves the first socket open, with nothing said of it: the link finds it dead.
  const deaths: Array<[string, (link: ChannelLink) => Promise<void>]> = [
    [
      'the server’s periodic frames stop',
      async () => {
        FakeSocket.last.receive({ type: 'ping' });
        await vi.advanceTimersByTimeAsync(T.periodicSilenceMs + T.watchMs);
      },
    ],
    [
      'an idle socket stays silent past the idle bound',
      async () => {
        await vi.advanceTimersByTimeAsync(T.idleSilenceMs * 1.25 + T.watchMs);
      },
    ],
    [
      'the own message does not come back',
      async (link) => {
        link.expectFrame();
        await vi.advanceTimersByTimeAsync(T.echoMs + T.watchMs);
      },
    ],
    [
      'the timers show the machine slept',
      async () => {
        vi.setSystemTime(Date.now() + T.sleptMs + T.watchMs);
        await vi.advanceTimersByTimeAsync(T.watchMs);
      },
    ],
    ['the network came back', async () => wake('online')],
  ];

  it.each(deaths)('replaces a socket that died without closing when %s, and catches up', async (_, die) => {
    const { link, reopened } = await heldLink();
    const first = FakeSocket.last;
    await die(link);
    await opened(link);
    expect(FakeSocket.all).toHaveLength(2);
    expect(first.closed).toBe(true);
    expect(reopened).toHaveBeenCalledTimes(1);
    // What the old socket still delivers is not heard.
    const heard = vi.fn();
    link.on('message', heard);
    first.receive({ type: 'message' });
    expect(heard).not.toHaveBeenCalled();
  });

  it('keeps a socket that answers: periodic frames, a frame after a send, the page shown again', async () => {
    const { link } = await heldLink();
    FakeSocket.last.receive({ type: 'ping' });
    for (let t = 0; t < T.idleSilenceMs * 3; t += T.periodicSilenceMs / 2) {
      await vi.advanceTimersByTimeAsync(T.periodicSilenceMs / 2);
      FakeSocket.last.receive({ type: 'ping' });
    }
    link.expectFrame();
    await vi.advanceTimersByTimeAsync(T.echoMs / 2);
    FakeSocket.last.receive({ type: 'message' });
    await vi.advanceTimersByTimeAsync(T.echoMs + T.watchMs);
    wake('visible');
    await vi.advanceTimersByTimeAsync(0);
    expect(FakeSocket.all).toHaveLength(1);
    expect(link.state).toBe('open');
  });

  it('a hidden page leaves an idle socket be until it is shown, and replaces it then', async () => {
    const { link, reopened } = await heldLink();
    hidden = true;
    await vi.advanceTimersByTimeAsync(T.idleSilenceMs * 3);
    expect(FakeSocket.all).toHaveLength(1);
    hidden = false;
    wake('visible');
    await opened(link);
    expect(FakeSocket.all).toHaveLength(2);
    expect(reopened).toHaveBeenCalledTimes(1);
  });

  it('a socket found dead before it was healthy counts as a failure', async () => {
    const { link, ticket } = await heldLink();
    FakeSocket.last.drop();
    expect(await triesAfter(ticket, RECONNECT_WAITS_MS[0]! * draw)).toBe(true);
    await opened(link);
    link.expectFrame();
    await vi.advanceTimersByTimeAsync(T.echoMs + T.watchMs);
    await opened(link);
    FakeSocket.last.drop();
    expect(await triesAfter(ticket, RECONNECT_WAITS_MS[2]! * draw)).toBe(true);
  });
});

describe('pageLinkTimings', () => {
  it.each<[string, string | null, Partial<LinkTimings>]>([
    ['nothing stored', null, {}],
    ['some fields', '{"echoMs":1500,"watchMs":200}', { echoMs: 1500, watchMs: 200 }],
    ['values that are no positive numbers, and unknown fields', '{"echoMs":-1,"watchMs":"5","other":3}', {}],
    ['no JSON', '{echoMs', {}],
    ['JSON that is no object', '7', {}],
  ])('reads the defaults, over them what is stored: %s', (_, stored, fields) => {
    vi.stubGlobal('localStorage', { getItem: (key: string) => (key === LINK_TIMINGS_ENTRY ? stored : null) });
    expect(pageLinkTimings()).toEqual({ ...DEFAULT_LINK_TIMINGS, ...fields });
  });
});
