import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ChannelLink,
  DEFAULT_LINK_TIMINGS,
  MAX_HELD_FRAMES,
  RECONNECT_WAITS_MS,
  realtimeUrl,
  type LinkTimings,
  type LinkState,
  type ServerFrames,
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

  /**
   * A held link on a ticket function the test can make refuse or never answer (until the try is
   * given up, as a request is), with the draws and wakes in hand and the tickets' signals kept.
   */
  async function heldLink({
    open = true,
    hanging = false,
    timings = {},
    server,
  }: { open?: boolean; hanging?: boolean; timings?: Partial<LinkTimings>; server?: ServerFrames } = {}) {
    let answer: 'grant' | 'refuse' | 'hang' = hanging ? 'hang' : 'grant';
    let n = 0;
    // The signals of the tickets asked for that were never answered.
    const unanswered: AbortSignal[] = [];
    const ticket = vi.fn((signal: AbortSignal) => {
      if (answer === 'refuse') return Promise.reject(new Error('try later'));
      if (answer === 'hang') {
        unanswered.push(signal);
        return new Promise<{ ticket: string }>((_, reject) =>
          signal.addEventListener('abort', () => reject(new Error('given up'))),
        );
      }
      return Promise.resolve({ ticket: `t${++n}` });
    });
    const link = new ChannelLink('c1', ticket, {
      timings,
      server,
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
    return {
      link,
      ticket,
      unanswered,
      release,
      reopened,
      refuse: (on: boolean) => (answer = on ? 'refuse' : 'grant'),
      hang: (on: boolean) => (answer = on ? 'hang' : 'grant'),
    };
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
    [
      'opens, carries the server’s first ping and drops at once',
      true,
      async () => {
        await vi.waitFor(() => expect(FakeSocket.last.readyState).toBe(FakeSocket.OPEN));
        FakeSocket.last.receive({ type: 'ping' });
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

  it('keeps a socket that answers: periodic frames, a frame after a send, the page shown again, Reconnect', async () => {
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
    expect(link.reconnect()).toBe(false);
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

  it.each<[string, (held: Held) => void, (held: Held) => boolean]>([
    ['ticket is never answered', (held) => held.hang(true), (held) => held.unanswered.at(-1)!.aborted],
    ['socket never finishes connecting', () => (FakeSocket.autoOpen = false), () => FakeSocket.last.closed],
  ])('a try whose %s is given up at its deadline, and counts as a failed one', async (_, stall, givenUp) => {
    const held = await heldLink();
    const { link, ticket } = held;
    stall(held);
    FakeSocket.last.drop();
    for (const bound of RECONNECT_WAITS_MS) {
      expect(await triesAfter(ticket, bound * draw)).toBe(true);
      await vi.advanceTimersByTimeAsync(T.tryMs - 1);
      expect(givenUp(held)).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(givenUp(held)).toBe(true);
    }
    expect(link.state).toBe('down');
    held.hang(false);
    FakeSocket.autoOpen = true;
    expect(await triesAfter(ticket, (T.cappedWaitMs * (1 + draw)) / 2)).toBe(true);
    await opened(link);
  });

  type Held = Awaited<ReturnType<typeof heldLink>>;
  // Looks at an open socket come seldom here, so a wake finds one in doubt before a look does.
  const SELDOM_LOOKS = { watchMs: 10 * T.periodicSilenceMs };
  /** Each state a wake may find the link in, with how a held link gets there. */
  const states: Array<[string, LinkState, () => Promise<Held>]> = [
    ['connecting, its first ticket unanswered', 'connecting', () => heldLink({ open: false, hanging: true })],
    [
      'connecting, its first socket not yet open',
      'connecting',
      async () => {
        FakeSocket.autoOpen = false;
        const held = await heldLink({ open: false });
        await vi.waitFor(() => expect(FakeSocket.all).toHaveLength(1));
        return held;
      },
    ],
    [
      'reconnecting, waiting to try',
      'reconnecting',
      async () => {
        const held = await heldLink();
        FakeSocket.last.drop();
        return held;
      },
    ],
    [
      'reconnecting, its ticket unanswered',
      'reconnecting',
      async () => {
        const held = await heldLink();
        held.hang(true);
        FakeSocket.last.drop();
        await vi.advanceTimersByTimeAsync(RECONNECT_WAITS_MS[0]! * draw);
        expect(held.unanswered).toHaveLength(1);
        return held;
      },
    ],
    [
      'down, waiting to try',
      'down',
      async () => {
        const held = await heldLink();
        held.refuse(true);
        FakeSocket.last.drop();
        for (const bound of RECONNECT_WAITS_MS) await vi.advanceTimersByTimeAsync(bound);
        return held;
      },
    ],
    [
      'down, its ticket unanswered',
      'down',
      async () => {
        const held = await heldLink();
        held.refuse(true);
        FakeSocket.last.drop();
        for (const bound of RECONNECT_WAITS_MS) await vi.advanceTimersByTimeAsync(bound);
        held.hang(true);
        await vi.advanceTimersByTimeAsync(T.cappedWaitMs);
        expect(held.unanswered).toHaveLength(1);
        return held;
      },
    ],
    [
      'open, its own message not sent back in time',
      'open',
      async () => {
        const held = await heldLink({ timings: SELDOM_LOOKS });
        held.link.expectFrame();
        await vi.advanceTimersByTimeAsync(T.echoMs);
        return held;
      },
    ],
    [
      'open, the server’s periodic frames overdue',
      'open',
      async () => {
        const held = await heldLink({ timings: SELDOM_LOOKS });
        FakeSocket.last.receive({ type: 'ping' });
        await vi.advanceTimersByTimeAsync(T.periodicSilenceMs);
        return held;
      },
    ],
  ];
  const wakes: Array<[string, (link: ChannelLink) => void]> = [
    ['online', () => wake('online')],
    ['the page shown again', () => wake('visible')],
    ['Reconnect', (link) => link.reconnect()],
  ];

  it.each(states.flatMap(([where, state, into]) => wakes.map(([how, act]) => [where, how, state, into, act] as const)))(
    'a link %s lets go of what it waits on and tries afresh at once on %s',
    async (_, __, state, into, act) => {
      const held = await into();
      expect(held.link.state).toBe(state);
      const sockets = [...FakeSocket.all];
      const asked = held.ticket.mock.calls.length;
      // The network is sound again: only a fresh try can tell.
      held.hang(false);
      FakeSocket.autoOpen = true;
      act(held.link);
      await vi.advanceTimersByTimeAsync(0);
      expect(held.ticket).toHaveBeenCalledTimes(asked + 1);
      expect(held.unanswered.every((signal) => signal.aborted)).toBe(true);
      expect(sockets.every((socket) => socket.closed)).toBe(true);
      await opened(held.link);
      expect(FakeSocket.all).toHaveLength(sockets.length + 1);
    },
  );

  it('gives up a try begun afresh once the network it began on went away and came back', async () => {
    const held = await heldLink({ open: false, hanging: true });
    wake('visible');
    wake('visible');
    await vi.advanceTimersByTimeAsync(0);
    // The first try was given up for one begun afresh; the page shown twice starts no third.
    expect(held.unanswered.map((signal) => signal.aborted)).toEqual([true, false]);
    wake('offline');
    wake('online');
    await vi.advanceTimersByTimeAsync(0);
    expect(held.unanswered.map((signal) => signal.aborted)).toEqual([true, true, false]);
  });

  it('says when the platform is offline and back, and changes nothing else until it is back', async () => {
    const { link, ticket } = await heldLink();
    const told = vi.fn();
    link.subscribe(told);
    wake('offline');
    expect([link.offline, link.state, told.mock.calls.length]).toEqual([true, 'open', 1]);
    await vi.advanceTimersByTimeAsync(0);
    expect(ticket).toHaveBeenCalledTimes(1);
    wake('online');
    expect(link.offline).toBe(false);
    await opened(link);
    expect(ticket).toHaveBeenCalledTimes(2);
  });

  it('knows the platform is offline from the start', () => {
    const link = new ChannelLink('c1', tickets(), { offline: () => true, wakes: () => () => {} });
    expect(link.offline).toBe(false);
    link.hold();
    expect(link.offline).toBe(true);
  });

  it('replaces an idle socket it chose to replace without a word, and says so only when the new try fails', async () => {
    const { link, reopened, refuse } = await heldLink();
    const states: LinkState[] = [];
    link.subscribe(() => states.push(link.state));
    await vi.advanceTimersByTimeAsync(T.idleSilenceMs * 1.25 + T.watchMs);
    await vi.waitFor(() => expect(FakeSocket.all).toHaveLength(2));
    await vi.advanceTimersByTimeAsync(0);
    expect(FakeSocket.all[0]!.closed).toBe(true);
    expect(states).toEqual([]);
    expect(reopened.mock.calls).toEqual([[{ quiet: true }]]);

    refuse(true);
    await vi.advanceTimersByTimeAsync(T.idleSilenceMs * 1.25 + T.watchMs);
    expect(states).toEqual(['reconnecting']);
    refuse(false);
    await vi.advanceTimersByTimeAsync(RECONNECT_WAITS_MS[0]!);
    await opened(link);
    expect(reopened.mock.calls.at(-1)).toEqual([{ quiet: false }]);
  });

  it('watches a socket for periodic frames from its open once an earlier link heard them, until it finds one silent', async () => {
    const server: ServerFrames = { periodic: false };
    const first = await heldLink({ server });
    FakeSocket.last.receive({ type: 'ping' });
    first.release();
    expect(server.periodic).toBe(true);

    // Silent from its open, as a socket frozen right after it opened: dead after the periodic bound.
    const second = await heldLink({ server });
    const frozen = FakeSocket.last;
    await vi.advanceTimersByTimeAsync(T.periodicSilenceMs + T.watchMs);
    expect(frozen.closed).toBe(true);
    await opened(second.link);
    expect(second.reopened).toHaveBeenCalledTimes(1);
    // The frames were presumed and never came: the next socket is judged as an idle one until it hears one.
    expect(server.periodic).toBe(false);
    await vi.advanceTimersByTimeAsync(T.periodicSilenceMs * 2);
    expect(FakeSocket.all).toHaveLength(3);
  });
});
