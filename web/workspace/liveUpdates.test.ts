import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ChannelLink, DEFAULT_LINK_TIMINGS, type LinkState, type Wake } from '../wire/realtimeLink';
import { FakeSocket } from '../wire/testing/fakeSocket';
import type { Message } from '../wire/records';
import { LiveUpdates, liveNotice, type CatchUp, type LiveNotice } from './liveUpdates';
import { plainMessage, textB64 } from './testing/messages';

const T = DEFAULT_LINK_TIMINGS;
const message = (id: string) => plainMessage(id, textB64(id));

beforeEach(() => {
  FakeSocket.reset();
  vi.stubGlobal('WebSocket', FakeSocket);
  vi.stubGlobal('location', { protocol: 'http:', host: 'chat.test' });
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

let wake: (kind: Wake) => void = () => {};

/** Live updates over a real link on fake sockets, for a channel whose history the test sets. */
async function liveChannel() {
  let listed: Message[] = [];
  let history: Message[] = [];
  const channel = {
    messages: () => listed,
    setMessages: (list: Message[]) => (listed = list),
    loadHistory: vi.fn(async () => history),
    reactionsChanged: vi.fn(),
    changed: vi.fn(),
  };
  const link = new ChannelLink('c1', async () => ({ ticket: 't' }), {
    timings: {},
    random: () => 0,
    hidden: () => false,
    wakes: (listener) => {
      wake = listener;
      return () => {};
    },
  });
  const updates = new LiveUpdates(link, channel);
  await vi.waitFor(() => expect(link.state).toBe('open'));
  return {
    link,
    updates,
    channel,
    ids: () => listed.map((m) => m.id),
    storedMeanwhile: (list: Message[]) => (history = [...list].reverse()),
  };
}

describe('a message sent from this page', () => {
  it('that does not come back on the link shows it dead: the link reopens at once and catches up once', async () => {
    const { link, updates, channel, ids, storedMeanwhile } = await liveChannel();
    const frozen = FakeSocket.last;
    updates.sending()();
    storedMeanwhile([message('mine'), message('theirs')]);
    await vi.advanceTimersByTimeAsync(T.echoMs + T.watchMs);
    await vi.waitFor(() => expect(link.state).toBe('open'));
    expect(frozen.closed).toBe(true);
    expect(FakeSocket.all).toHaveLength(2);
    await vi.waitFor(() => expect(updates.notice).toBe('none'));
    expect(channel.loadHistory).toHaveBeenCalledTimes(1);
    expect(ids()).toEqual(['mine', 'theirs']);
  });

  it.each([
    ['after the post was answered', 'after'],
    ['while the post was under way', 'before'],
  ])('that comes back %s keeps the link as it is', async (_, when) => {
    const { updates, channel, ids } = await liveChannel();
    const posted = updates.sending();
    const echo = () => FakeSocket.last.receive({ type: 'message', message: message('mine') });
    if (when === 'before') echo();
    posted();
    if (when === 'after') echo();
    await vi.advanceTimersByTimeAsync(T.echoMs + T.watchMs);
    expect(FakeSocket.all).toHaveLength(1);
    expect(channel.loadHistory).not.toHaveBeenCalled();
    expect(ids()).toEqual(['mine']);
  });
});

describe('liveNotice', () => {
  it.each<[LinkState, CatchUp, boolean, LiveNotice]>([
    ['connecting', 'none', false, 'none'],
    ['open', 'none', false, 'none'],
    ['open', 'running', false, 'reconnecting'],
    ['open', 'quiet', false, 'none'],
    ['open', 'failed', false, 'stopped'],
    ['reconnecting', 'none', false, 'reconnecting'],
    ['down', 'none', false, 'stopped'],
    ['open', 'none', true, 'offline'],
    ['reconnecting', 'running', true, 'offline'],
    ['down', 'failed', true, 'offline'],
    ['closed', 'none', true, 'none'],
  ])('a link %s with a catch-up %s, offline %s: %s', (state, catchUp, offline, notice) => {
    expect(liveNotice(state, catchUp, offline)).toBe(notice);
  });
});

describe('the notice', () => {
  it('says nothing while the link replaces an idle socket of its own choosing and catches up', async () => {
    const { updates, channel, storedMeanwhile, ids } = await liveChannel();
    const notices: LiveNotice[] = [];
    channel.changed.mockImplementation(() => notices.push(updates.notice));
    let caughtUp!: () => void;
    channel.loadHistory.mockImplementation(
      () => new Promise<Message[]>((resolve) => (caughtUp = () => resolve([message('meanwhile')]))),
    );
    storedMeanwhile([message('meanwhile')]);
    await vi.advanceTimersByTimeAsync(T.idleSilenceMs + T.watchMs);
    await vi.waitFor(() => expect(channel.loadHistory).toHaveBeenCalledTimes(1));
    expect(updates.notice).toBe('none');
    caughtUp();
    await vi.waitFor(() => expect(ids()).toEqual(['meanwhile']));
    expect(notices.every((notice) => notice === 'none')).toBe(true);
  });

  it('says at once that the platform is offline, and no more once it is back', async () => {
    const { updates, channel } = await liveChannel();
    wake('offline');
    expect(updates.notice).toBe('offline');
    expect(channel.changed).toHaveBeenCalled();
    wake('online');
    expect(updates.notice).not.toBe('offline');
    await vi.waitFor(() => expect(updates.notice).toBe('none'));
  });
});
