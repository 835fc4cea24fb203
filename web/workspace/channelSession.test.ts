import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import type { Channel, ChannelDeviceKey, Message, User } from '../wire/records';
import { groupMessageKey, openGroupMessage, type GroupEnvelope } from '../crypto/groupEnvelope';
import { generateDeviceKeys, type DeviceIdentity } from '../crypto/identity';
import { base64Encode, randomBytes } from '../crypto/encodings';
import { freshBrowserStorage } from '../crypto/testing/browserStorage';
import { KEY_COPY_WAITS } from '../crypto/epochKeyring';
import { STATUS_SETTING_UP } from './channelRules';
import { TEXT_GROUP_FAILED } from './displayStep';
import {
  ChannelSession,
  SEND_BEFORE_HISTORY,
  SEND_CHANNEL_CHANGED,
  type ChannelSessionEvents,
  type ChannelSnapshot,
} from './channelSession';
import type { HistoryOptions } from './historyLoader';
import { FakeSocket } from '../wire/testing/fakeSocket';
import { RECONNECT_WAITS_MS } from '../wire/realtimeLink';
import { RequestFailedError, RequestTimedOutError } from '../wire/request';
import { MalformedAnswerError } from '../wire/answers';
import { channel, fakeChannelServices, type FakeChannelServices } from './testing/channelFixtures';
import { groupMessage, makeSender, plainMessage, record, textB64 } from './testing/messages';
import { deferred } from './testing/pending';

const SECRET = randomBytes(32);
const OLD_SECRET = randomBytes(32);
const USER: User = { id: 'u-me', email: 'me@x.test', display_name: 'Me' };
const IDENTITY: DeviceIdentity = { userId: 'u-me', deviceId: 'd-me', encrypted: false, ...generateDeviceKeys('BASE') };
const alice = makeSender('u-alice', 'd-alice');
const impostor = makeSender('u-alice', 'd-alice', 'impostor');

const registered = (sender: typeof alice): ChannelDeviceKey => ({
  device_id: sender.deviceId,
  user_id: sender.userId,
  profile: 'BASE',
  kem_public_key_b64: '',
  sig_public_key_b64: base64Encode(sender.keys.sigPublicKey),
});

let services: FakeChannelServices;
let events: { reactionsChanged: Mock<ChannelSessionEvents['reactionsChanged']> };
let session: ChannelSession;
let detach: () => void;

beforeEach(() => {
  freshBrowserStorage();
  FakeSocket.reset();
  vi.stubGlobal('WebSocket', FakeSocket);
  vi.stubGlobal('location', { protocol: 'https:', host: 'chat.test' });
  services = fakeChannelServices(SECRET);
  events = { reactionsChanged: vi.fn() };
  session = new ChannelSession(services, events);
  detach = session.attach();
});

afterEach(() => {
  detach();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const show = (ch: Channel, identity = IDENTITY) => session.show(ch, USER, identity);
/** The keyring of the channel shown. */
const keyring = () => session.snapshot().keyring!;

/** The snapshot once it satisfies the check (which throws until it does). */
async function settled(check: (s: ChannelSnapshot) => void): Promise<ChannelSnapshot> {
  await vi.waitFor(() => check(session.snapshot()), { timeout: 10_000, interval: 5 });
  return session.snapshot();
}
const idle = () => settled((s) => expect(s.busy).toBe(false));
const linked = (count: number) => vi.waitFor(() => expect(FakeSocket.all).toHaveLength(count), { timeout: 10_000 });

describe('set-up and the realtime link', () => {
  it('sets up the key, draws the history and opens the link on the page’s host', async () => {
    services.loadHistory.mockResolvedValue([
      plainMessage('m2', textB64('second')),
      plainMessage('m1', textB64('first')),
    ]);
    show(channel('c 1'));
    expect(session.snapshot()).toMatchObject({ statusText: STATUS_SETTING_UP, busy: true, messages: [] });
    const done = await settled((s) => expect(s.texts).toEqual(['first', 'second']));
    expect(done.statusText).toBe('');
    expect(done.epochSecrets).toEqual(new Map([[1, SECRET]]));
    await linked(1);
    expect(FakeSocket.all[0]!.url).toBe('wss://chat.test/api/v1/ws?ticket=tk&channel=c+1');
  });

  it('drops what a channel left behind: its key, history, link and late frames', async () => {
    const key = deferred<Uint8Array | null>();
    services.ensureEpochSecret.mockImplementation((_, id) => (id === 'c1' ? key.promise : Promise.resolve(SECRET)));
    services.loadHistory.mockImplementation(async (id) => [plainMessage(`${id}-m`, textB64(`in ${id}`))]);
    show(channel('c1'));
    await linked(1);
    const old = FakeSocket.all[0]!;
    show(channel('c2'));
    expect(old.closed).toBe(true);
    key.resolve(OLD_SECRET);
    await linked(2);
    // A frame the closed link still delivers belongs to no channel shown.
    old.receive({ type: 'message', message: plainMessage('late', textB64('late')) });
    old.receive({ type: 'reaction', from: 'u-bob' });
    const done = await settled((s) => expect(s.texts).toEqual(['in c2']));
    expect(done.epochSecrets).toEqual(new Map([[1, SECRET]]));
    expect(services.loadHistory.mock.calls.map(([id]) => id)).toEqual(['c2']);
    expect(events.reactionsChanged).not.toHaveBeenCalled();
  });

  it('shows nothing of a failed history, not even a drawing still waiting for its frame', async () => {
    vi.useFakeTimers();
    const history = deferred<Message[]>();
    let onSlice: HistoryOptions['onSlice'];
    services.loadHistory.mockImplementation((_, options) => ((onSlice = options?.onSlice), history.promise));
    show(channel('c1'));
    await vi.waitFor(() => expect(onSlice).toBeDefined());
    onSlice!([plainMessage('m1', textB64('first'))]);
    history.reject(new Error('cut off'));
    await vi.advanceTimersByTimeAsync(0);
    expect(session.snapshot()).toMatchObject({ busy: false, messages: [] });
    await vi.advanceTimersByTimeAsync(1000);
    expect(session.snapshot().messages).toEqual([]);
  });

  it.each<[string, () => Promise<Message[]>, unknown]>([
    ['fails', () => Promise.reject(new Error('cut off')), new Error('cut off')],
    ['is not a list', async () => ({ messages: [] }) as unknown as Message[], undefined],
  ])(
    'says that the history could not be loaded when it %s, and Retry loads it, keys kept',
    async (_, failing, failure) => {
      services.loadHistory.mockImplementationOnce(failing);
      show(channel('c1'));
      const failed = await settled((s) => expect(s.historyFailure).not.toBeNull());
      expect(failed).toMatchObject({ busy: false, messages: [], historyFailure: { failure } });

      services.loadHistory.mockResolvedValue([plainMessage('m1', textB64('first'))]);
      failed.historyFailure!.retry();
      expect(session.snapshot()).toMatchObject({ busy: true, historyFailure: null });
      await settled((s) => expect(s.texts).toEqual(['first']));
      expect(session.snapshot().historyFailure).toBeNull();
      expect(services.loadHistory).toHaveBeenCalledTimes(2);
      // The keys were set up once: only the history is asked for again.
      expect(services.ensureEpochSecret).toHaveBeenCalledTimes(1);
      expect(services.channelKeys).toHaveBeenCalledTimes(1);
    },
  );

  it('starts afresh when attached again, as a view shown twice is', async () => {
    show(channel('c1'));
    await linked(1);
    detach();
    expect(FakeSocket.all[0]!.closed).toBe(true);
    detach = session.attach();
    show(channel('c1'));
    await linked(2);
    expect(services.ensureEpochSecret).toHaveBeenCalledTimes(2);
    expect(services.channelKeys).toHaveBeenCalledTimes(2);
  });

  it('keeps the answer of the latest device-key request only', async () => {
    const answers = { c1: deferred<ChannelDeviceKey[]>(), c2: deferred<ChannelDeviceKey[]>() };
    services.channelKeys.mockImplementation((id) => answers[id as 'c1' | 'c2'].promise);
    services.loadHistory.mockResolvedValue([
      groupMessage(alice, { id: 'a', text: 'hello', secret: SECRET, channelId: 'c2' }),
    ]);
    show(channel('c1'));
    show(channel('c2'));
    answers.c2.resolve([registered(alice)]);
    await settled((s) => expect(s.texts).toEqual(['hello']));
    // The other channel lists another key for the device: read against it, the message would be refused.
    answers.c1.resolve([registered(impostor)]);
    await answers.c1.promise;
    expect((await idle()).texts).toEqual(['hello']);
  });
});

describe('live updates after the link dropped', () => {
  const texts = (...words: string[]) => words.map((w) => plainMessage(w, textB64(w)));
  // The link's waits pass at once; everything else runs as it would.
  const afterWait = (ms = RECONNECT_WAITS_MS[0]!) => vi.advanceTimersByTimeAsync(ms);

  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }));

  it('says so, reopens, and catches up: what was missed in order, what arrived meanwhile after it, each once', async () => {
    services.loadHistory.mockResolvedValueOnce(texts('m1').reverse());
    show(channel('c1'));
    await settled((s) => expect(s.texts).toEqual(['m1']));
    await linked(1);
    expect(session.snapshot().live).toBe('none');

    FakeSocket.all[0]!.drop();
    expect(session.snapshot().live).toBe('reconnecting');
    const history = deferred<Message[]>();
    services.loadHistory.mockReturnValueOnce(history.promise);
    await afterWait();
    await linked(2);
    // Open again, but live only once caught up; a message arriving meanwhile waits for nothing.
    await vi.waitFor(() => expect(services.loadHistory).toHaveBeenCalledTimes(2));
    expect(session.snapshot().live).toBe('reconnecting');
    FakeSocket.all[1]!.receive({ type: 'message', message: plainMessage('m4', textB64('m4')) });
    history.resolve(texts('m1', 'm2', 'm3').reverse());
    const done = await settled((s) => expect(s.texts).toEqual(['m1', 'm2', 'm3', 'm4']));
    expect(done.live).toBe('none');
    expect(events.reactionsChanged).toHaveBeenCalledWith('c1');
    // A frame that comes after the history that held its message adds nothing.
    FakeSocket.all[1]!.receive({ type: 'message', message: plainMessage('m3', textB64('m3')) });
    expect(session.snapshot().messages.map((m) => m.id)).toEqual(['m1', 'm2', 'm3', 'm4']);
  });

  it('leaves live updates stopped after a failed catch-up, and catches up again on Reconnect', async () => {
    show(channel('c1'));
    await idle();
    await linked(1);
    services.loadHistory.mockRejectedValueOnce(new Error('offline'));
    FakeSocket.all[0]!.drop();
    await afterWait();
    await settled((s) => expect(s.live).toBe('stopped'));
    services.loadHistory.mockResolvedValueOnce(texts('missed'));
    session.reconnect();
    const done = await settled((s) => expect(s.texts).toEqual(['missed']));
    expect(done.live).toBe('none');
    expect(FakeSocket.all).toHaveLength(2);
  });

  it('says live updates stopped once the link gave up, and Reconnect opens it again', async () => {
    show(channel('c1'));
    await idle();
    await linked(1);
    services.wsTicket.mockRejectedValue(new Error('offline'));
    FakeSocket.all[0]!.drop();
    for (const wait of RECONNECT_WAITS_MS) await afterWait(wait);
    await settled((s) => expect(s.live).toBe('stopped'));
    expect(FakeSocket.all).toHaveLength(1);

    services.wsTicket.mockResolvedValue({ ticket: 'again' });
    services.loadHistory.mockResolvedValueOnce(texts('missed'));
    session.reconnect();
    const done = await settled((s) => expect(s.texts).toEqual(['missed']));
    expect(done.live).toBe('none');
    expect(FakeSocket.last.url).toContain('ticket=again');
  });

  it('lets go of the link for good when another channel is shown, whatever state it is in', async () => {
    show(channel('c1'));
    await linked(1);
    FakeSocket.all[0]!.drop();
    show(channel('c2'));
    await linked(2);
    await afterWait(RECONNECT_WAITS_MS.reduce((a, b) => a + b));
    expect(FakeSocket.all.map((s) => new URL(s.url).searchParams.get('channel'))).toEqual(['c1', 'c2']);
    expect(session.snapshot().live).toBe('none');
  });
});

describe('epoch secrets', () => {
  it('fetches the secrets of the epochs listed messages carry, each once, and holds them; none past the current', async () => {
    const fetches = { 0: deferred<Uint8Array | null>(), 2: deferred<Uint8Array | null>() };
    services.fetchEpochSecret.mockImplementation((_, __, epoch) => fetches[epoch as 0 | 2].promise);
    services.channelKeys.mockResolvedValue([registered(alice)]);
    services.loadHistory.mockResolvedValue([
      groupMessage(alice, { id: 'c', text: 'from no epoch yet', secret: SECRET, epoch: 4 }),
      groupMessage(alice, { id: 'b', text: 'later', secret: SECRET, epoch: 2 }),
      groupMessage(alice, { id: 'a', text: 'earlier', secret: OLD_SECRET, epoch: 0 }),
    ]);
    show(channel('c1', { current_epoch: 3 }));
    await linked(1);
    await vi.waitFor(() => expect(services.fetchEpochSecret).toHaveBeenCalledTimes(1));
    // Another message of a missing epoch while the pass is under way asks for nothing twice.
    FakeSocket.all[0]!.receive({
      type: 'message',
      message: groupMessage(alice, { id: 'd', text: 'x', secret: OLD_SECRET, epoch: 0, counter: 1 }),
    });
    fetches[0].resolve(OLD_SECRET);
    fetches[2].resolve(SECRET);
    const done = await settled((s) => expect(s.texts).toEqual(['earlier', 'later', TEXT_GROUP_FAILED, 'x']));
    expect(services.fetchEpochSecret.mock.calls.map(([, , epoch]) => epoch)).toEqual([0, 2]);
    expect(done.epochSecrets).toEqual(
      new Map([
        [3, SECRET],
        [0, OLD_SECRET],
        [2, SECRET],
      ]),
    );
  });

  it.each<[string, () => Promise<Uint8Array | null>, Uint8Array | undefined]>([
    ['a copy for this device', async () => OLD_SECRET, OLD_SECRET],
    ['no copy', async () => null, undefined],
    ['a failed request', async () => Promise.reject(new Error('offline')), undefined],
  ])('loads the secret of an epoch on request: %s', async (_, outcome, expected) => {
    services.fetchEpochSecret.mockImplementation(outcome);
    show(channel('c1', { current_epoch: 3 }));
    await settled((s) => expect(s.epochSecrets.get(3)).toBe(SECRET));
    const [first, second] = await Promise.all([keyring().load(2), keyring().load(2)]);
    expect([first, second]).toEqual([expected, expected]);
    expect(services.fetchEpochSecret).toHaveBeenCalledTimes(1);
    expect(session.snapshot().epochSecrets.get(2)).toEqual(expected);
    // The one held is answered without asking.
    expect(await keyring().load(3)).toBe(SECRET);
    expect(services.fetchEpochSecret).toHaveBeenCalledTimes(1);
  });

  it('loads the current epoch’s secret for a member still waiting for it, and clears the waiting line', async () => {
    services.ensureEpochSecret.mockResolvedValue(null);
    // No copy yet: the keyring's own asks, whenever their spread waits end, find none.
    services.fetchEpochSecret.mockResolvedValue(null);
    show(channel('c1'));
    await settled((s) => expect(s.statusText).toMatch(/^Waiting/));
    services.fetchEpochSecret.mockResolvedValue(SECRET);
    expect(await keyring().load(1)).toBe(SECRET);
    expect(session.snapshot()).toMatchObject({ statusText: '', epochSecrets: new Map([[1, SECRET]]) });
  });

  it('shows the channel to a device that waited for its copy once a later ask finds it', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    services.ensureEpochSecret.mockResolvedValue(null);
    services.loadHistory.mockResolvedValue([groupMessage(alice, { id: 'a', text: 'hi', secret: SECRET })]);
    services.channelKeys.mockResolvedValue([registered(alice)]);
    show(channel('c1'));
    await settled((s) => expect(s.statusText).toMatch(/^Waiting/));
    // The creator's device shares the copy; nothing on the link says so.
    services.fetchEpochSecret.mockResolvedValue(SECRET);
    await vi.advanceTimersByTimeAsync(KEY_COPY_WAITS.firstMs);
    const shown = await settled((s) => expect(s.texts).toEqual(['hi']));
    expect(shown).toMatchObject({ statusText: '', epochSecrets: new Map([[1, SECRET]]) });
  });

  it('answers nothing for, and holds nothing of, a secret that comes after the channel changed', async () => {
    const fetch = deferred<Uint8Array | null>();
    services.fetchEpochSecret.mockReturnValue(fetch.promise);
    show(channel('c1'));
    await idle();
    const loading = keyring().load(0);
    show(channel('c2'));
    fetch.resolve(OLD_SECRET);
    expect(await loading).toBeUndefined();
    expect((await idle()).epochSecrets).toEqual(new Map([[1, SECRET]]));
  });
});

describe('senders', () => {
  it('asks for the device list again when a message names a device it lacks, and shows it once listed', async () => {
    const newDevice = makeSender('u-alice', 'd-alice-2');
    services.channelKeys
      .mockResolvedValueOnce([registered(alice)])
      .mockResolvedValue([registered(alice), registered(newDevice)]);
    services.loadHistory.mockResolvedValue([groupMessage(alice, { id: 'a', text: 'from my phone', secret: SECRET })]);
    show(channel('c1'));
    await settled((s) => expect(s.texts).toEqual(['from my phone']));
    await linked(1);
    FakeSocket.all[0]!.receive({
      type: 'message',
      message: groupMessage(newDevice, { id: 'b', text: 'from my new laptop', secret: SECRET }),
    });
    await settled((s) => expect(s.texts).toEqual(['from my phone', 'from my new laptop']));
    expect(services.channelKeys).toHaveBeenCalledTimes(2);
  });
});

describe('sending', () => {
  const posted = () =>
    services.postMessage.mock.calls.map(([channelId, envelope, , counter]) => [
      openGroupMessage(envelope as GroupEnvelope, groupMessageKey(SECRET, channelId, 1, 'd-me', counter)),
      counter,
    ]);

  it('gives a refused post’s counter back only when no later send has taken the next one', async () => {
    show(channel('c1'));
    await idle();
    const first = deferred<never>();
    services.postMessage.mockReturnValueOnce(first.promise);
    const sends = [session.send('one', undefined), session.send('two', undefined)];
    first.reject(new RequestFailedError('nope', 403));
    await expect(sends[0]).rejects.toThrow('nope');
    await sends[1];
    await session.send('three', undefined);
    services.postMessage.mockRejectedValueOnce(new RequestFailedError('again', 500));
    await expect(session.send('four', undefined)).rejects.toThrow('again');
    await session.send('five', undefined);
    expect(posted()).toEqual([
      ['one', 0],
      ['two', 1],
      ['three', 2],
      ['four', 3],
      ['five', 3],
    ]);
  });

  // Only an answer says that the server stored nothing; without one it may have stored the message,
  // and a counter used twice would carry two texts under one message key.
  it.each<[string, 'given back' | 'kept', unknown]>([
    ['a refusal (a status outside 2xx)', 'given back', new RequestFailedError('Forbidden', 403)],
    ['a session the server refused', 'given back', new RequestFailedError('Unauthorized', 401)],
    ['a failed network', 'kept', new TypeError('Failed to fetch')],
    ['an abort', 'kept', new DOMException('The operation was aborted.', 'AbortError')],
    ['a deadline that passed', 'kept', new RequestTimedOutError()],
    ['a stored answer of the wrong shape', 'kept', new MalformedAnswerError('answer.id', 'a text')],
  ])('after a post that failed with %s, the counter is %s', async (_, outcome, failure) => {
    show(channel('c1'));
    await idle();
    services.postMessage.mockRejectedValueOnce(failure);
    await expect(session.send('one', undefined)).rejects.toBe(failure);
    await session.send('two', undefined);
    expect(posted()).toEqual([
      ['one', 0],
      ['two', outcome === 'kept' ? 1 : 0],
    ]);
  });
});

describe('sending before the history', () => {
  const counters = () => services.postMessage.mock.calls.map(([, , , counter]) => counter);
  const own = (id: string, counter: number) => record(id, { sender_id: USER.id, epoch: 1, counter });
  /** A send made once the key is ready and while the history is still on its way. */
  async function sendBeforeHistory() {
    const history = deferred<Message[]>();
    services.loadHistory.mockReturnValueOnce(history.promise);
    show(channel('c1'));
    await settled((s) => expect(s.statusText).toBe(''));
    return { history, sending: session.send('early', undefined) };
  }

  it('numbers a send made before the history arrives after the history’s own messages', async () => {
    const { history, sending } = await sendBeforeHistory();
    history.resolve([own('m4', 4), own('m0', 0)]);
    await sending;
    expect(counters()).toEqual([5]);
  });

  it('fails a send while the history could not be loaded, posting nothing, and numbers the next once a retry brings it', async () => {
    services.loadHistory.mockRejectedValueOnce(new RequestFailedError('down', 503));
    show(channel('c1'));
    const failed = await settled((s) => expect(s.historyFailure).not.toBeNull());
    await settled((s) => expect(s.statusText).toBe(''));
    await expect(session.send('early', undefined)).rejects.toThrow(SEND_BEFORE_HISTORY);
    expect(services.postMessage).not.toHaveBeenCalled();

    services.loadHistory.mockResolvedValueOnce([own('m2', 2)]);
    failed.historyFailure!.retry();
    await session.send('later', undefined);
    expect(counters()).toEqual([3]);
  });

  it('fails a send that waited for the history while another channel came to be shown', async () => {
    const { history, sending } = await sendBeforeHistory();
    show(channel('c2'));
    history.resolve([]);
    await expect(sending).rejects.toThrow(SEND_CHANNEL_CHANGED);
    expect(services.postMessage).not.toHaveBeenCalled();
  });
});

describe('own messages', () => {
  // The record the server stores for a post: its envelope as posted.
  const storedCopy = (id: string, call = 0): Message => {
    const [channelId, envelope, , counter] = services.postMessage.mock.calls[call]!;
    return record(id, {
      channel_id: channelId,
      sender_id: USER.id,
      epoch: 1,
      counter,
      envelope: envelope as Message['envelope'],
    });
  };
  const ids = () => session.snapshot().messages.map((m) => m.id);

  it.each<[string, 'record' | 'nothing', 'link' | 'catch-up']>([
    ['the stored record, then the link brings it', 'record', 'link'],
    ['nothing of it, then the link brings it', 'nothing', 'link'],
    ['the stored record, then a catch-up holds it', 'record', 'catch-up'],
    ['nothing of it, then a catch-up holds it', 'nothing', 'catch-up'],
  ])('shows a sent message at once and once: the post answers %s', async (_, answer, comesBack) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    services.postMessage.mockImplementation(async (...post) => {
      if (answer === 'nothing') return undefined;
      const [channelId, envelope, , counter] = post;
      return record('m-sent', {
        channel_id: channelId,
        sender_id: USER.id,
        epoch: 1,
        counter,
        envelope: envelope as Message['envelope'],
      });
    });
    show(channel('c1'));
    await settled((s) => expect(s.statusText).toBe(''));
    await linked(1);

    await session.send('hello', undefined);
    await settled((s) => expect(s.texts).toEqual(['hello']));
    const stored = storedCopy('m-sent');

    if (comesBack === 'link') {
      FakeSocket.all[0]!.receive({ type: 'message', message: stored });
    } else {
      services.loadHistory.mockResolvedValueOnce([stored]);
      FakeSocket.all[0]!.drop();
      await vi.advanceTimersByTimeAsync(RECONNECT_WAITS_MS[0]!);
      await linked(2);
      await vi.waitFor(() => expect(services.loadHistory).toHaveBeenCalledTimes(2));
    }
    await settled(() => expect(ids()).toEqual(['m-sent']));
    expect((await settled((s) => expect(s.busy).toBe(false))).texts).toEqual(['hello']);
    // A later frame of the same record adds nothing.
    FakeSocket.all.at(-1)!.receive({ type: 'message', message: stored });
    expect(ids()).toEqual(['m-sent']);
  });

  it('shows nothing for a send whose channel was left while it was posted', async () => {
    show(channel('c1'));
    await idle();
    const post = deferred<undefined>();
    services.postMessage.mockReturnValueOnce(post.promise);
    const sending = session.send('late', undefined);
    await vi.waitFor(() => expect(services.postMessage).toHaveBeenCalled());
    show(channel('c2'));
    post.resolve(undefined);
    await sending;
    expect((await idle()).messages).toEqual([]);
  });

  it('keeps an own entry that no stored record of the same device, epoch and counter settles', async () => {
    services.postMessage.mockResolvedValue(undefined);
    show(channel('c1'));
    await idle();
    await session.send('one', undefined);
    await session.send('two', undefined);
    const other = storedCopy('m-other', 1);
    // Another device's record with the same counter, and a record of another counter, settle neither.
    FakeSocket.all[0]!.receive({
      type: 'message',
      message: { ...other, envelope: { ...other.envelope, sender: { user_id: USER.id, device_id: 'd-other' } } },
    });
    await vi.waitFor(() => expect(ids()).toHaveLength(3));
    FakeSocket.all[0]!.receive({ type: 'message', message: storedCopy('m-two', 1) });
    await vi.waitFor(() => expect(ids().filter((id) => id.startsWith('m-'))).toEqual(['m-other', 'm-two']));
    expect(ids()).toHaveLength(3);
    expect(ids()[0]).not.toMatch(/^m-/);
  });
});

describe('snapshot', () => {
  it('is the same object until something changes, and keeps the list when only the status line does', async () => {
    services.loadHistory.mockResolvedValue([plainMessage('m1', textB64('first'))]);
    show(channel('c1'));
    const before = await idle();
    expect(session.snapshot()).toBe(before);
    const heard = vi.fn();
    const unsubscribe = session.subscribe(heard);
    session.setStatusText('Added bo@x.test');
    const after = session.snapshot();
    expect(after).toMatchObject({ statusText: 'Added bo@x.test', busy: false });
    expect(after.messages).toBe(before.messages);
    expect(after.texts).toBe(before.texts);
    unsubscribe();
    session.setStatusText('');
    expect(heard).toHaveBeenCalledTimes(1);
  });
});
