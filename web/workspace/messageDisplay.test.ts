import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChannelDeviceKey, Message } from '../wire/records';
import { generateDeviceKeys } from '../crypto/identity';
import { PINNED_SIG_KEYS_STORAGE_KEY } from '../crypto/pins';
import { base64Encode, randomBytes } from '../crypto/encodings';
import { freshBrowserStorage, type MemoryStorage } from '../crypto/testing/browserStorage';
import { MessageDisplay, TEXT_PENDING, type DisplayState } from './messageDisplay';
import { TEXT_DELETED, TEXT_FETCHING_KEY, TEXT_GROUP_FAILED, TEXT_KEY_CHANGED } from './displayStep';
import type { OpenJob } from './openJob';
import { InlineRunner, type OpenRunner } from './openRunner';
import { groupMessage, makeSender, plainMessage, recipientMessage, textB64 } from './testing/messages';

const SECRET = randomBytes(32);
const identity = { userId: 'u-me', deviceId: 'd-me', ...generateDeviceKeys('BASE') };
const alice = makeSender('u-alice', 'd-alice');
const bob = makeSender('u-bob', 'd-bob');
const impostor = makeSender('u-alice', 'd-alice', 'impostor');

/** Runs jobs on this thread and keeps every job it was given. */
class RecordingRunner implements OpenRunner {
  readonly opened: OpenJob[] = [];
  failNext = false;
  private readonly inner = new InlineRunner();
  run(jobs: OpenJob[]) {
    this.opened.push(...jobs);
    if (this.failNext) {
      this.failNext = false;
      return Promise.reject(new Error('worker gone'));
    }
    return this.inner.run(jobs);
  }
}

const registered = (sender: typeof alice): ChannelDeviceKey => ({
  device_id: sender.deviceId,
  user_id: sender.userId,
  profile: 'BASE',
  kem_public_key_b64: '',
  sig_public_key_b64: base64Encode(sender.keys.sigPublicKey),
});

let storage: MemoryStorage;
let runner: RecordingRunner;
let display: MessageDisplay;
let changed: () => void;

beforeEach(() => {
  storage = freshBrowserStorage();
  runner = new RecordingRunner();
  display = new MessageDisplay(runner, () => changed?.());
});

// The channel lists both senders' devices, as it does for its members.
const listed = [registered(alice), registered(bob)];
const state = (fields: Partial<DisplayState> = {}): DisplayState => ({
  epochSecrets: new Map([[1, SECRET]]),
  currentEpoch: 2,
  deviceKeys: listed,
  devicesKnown: true,
  identity,
  ...fields,
});

/** The texts once nothing is pending any more. */
async function settled(messages: Message[], s: DisplayState, whole = true): Promise<string[]> {
  for (;;) {
    const next = new Promise<void>((resolve) => (changed = resolve));
    const { texts, pending } = display.texts(messages, s, whole);
    expect(pending).toBe(texts.filter((t) => t === TEXT_PENDING).length);
    if (pending === 0) return texts;
    await next;
  }
}

const textsOf = (messages: Message[], s: DisplayState) => display.texts(messages, s).texts;

describe('MessageDisplay', () => {
  // Two senders, counters out of order, and every kind of envelope.
  const history = () => [
    groupMessage(alice, { id: 'a3', text: 'alice 3', secret: SECRET, counter: 3 }),
    groupMessage(bob, { id: 'b0', text: 'bob 0', secret: SECRET, counter: 0 }),
    groupMessage(alice, { id: 'a1', text: 'alice 1', secret: SECRET, counter: 1 }),
    groupMessage(alice, { id: 'x', text: 'wrong counter', secret: SECRET, counter: 2, recordCounter: 5 }),
    groupMessage(alice, { id: 'e2', text: 'later epoch', secret: SECRET, epoch: 2 }),
    recipientMessage(bob, {
      id: 'r',
      text: 'just for me',
      recipients: [{ deviceId: 'd-me', kemPublicKey: identity.kemPublicKey }],
    }),
    plainMessage('p', textB64('plain')),
    { ...plainMessage('d', ''), envelope: null },
  ];
  const expected = [
    'alice 3',
    'bob 0',
    'alice 1',
    TEXT_GROUP_FAILED,
    TEXT_FETCHING_KEY,
    'just for me',
    'plain',
    TEXT_DELETED,
  ];

  it('shows what is known at once, a neutral text for the rest, and then the same texts as a full rendering', async () => {
    const first = display.texts(history(), state()).texts;
    // A record whose envelope names another counter is refused before any work.
    expect(first).toEqual([
      TEXT_PENDING,
      TEXT_PENDING,
      TEXT_PENDING,
      TEXT_GROUP_FAILED,
      TEXT_FETCHING_KEY,
      TEXT_PENDING,
      'plain',
      TEXT_DELETED,
    ]);
    expect(await settled(history(), state())).toEqual(expected);
  });

  it('opens nothing again while the inputs stay the same, even for a reloaded copy of the history', async () => {
    const messages = history();
    await settled(messages, state());
    const count = runner.opened.length;
    expect(count).toBe(4);

    expect(textsOf(messages, state())).toEqual(expected);
    expect(textsOf(structuredClone(messages), state({ epochSecrets: new Map([[1, SECRET.slice()]]) }))).toEqual(
      expected,
    );
    expect(runner.opened).toHaveLength(count);
  });

  it('opens a message again when its record, the epoch secret or the registered key changes', async () => {
    // Alice's device listed with another key at first: her messages are checked against it.
    storage.setItem(PINNED_SIG_KEYS_STORAGE_KEY, JSON.stringify({}));
    const messages = history().slice(0, 3);
    const wrongKey = state({ deviceKeys: [{ ...registered(impostor) }, registered(bob)] });
    expect(await settled(messages, wrongKey)).toEqual([TEXT_GROUP_FAILED, 'bob 0', TEXT_GROUP_FAILED]);
    expect(runner.opened).toHaveLength(3);

    // The server lists her real key (and her pin is made afresh): both are opened again.
    storage.removeItem(PINNED_SIG_KEYS_STORAGE_KEY);
    expect(await settled(messages, state())).toEqual(['alice 3', 'bob 0', 'alice 1']);
    expect(runner.opened).toHaveLength(5);

    // The same id with other content is another message.
    const replaced = [
      groupMessage(alice, { id: 'a3', text: 'edited', secret: SECRET, counter: 3 }),
      ...messages.slice(1),
    ];
    expect(await settled(replaced, state())).toEqual(['edited', 'bob 0', 'alice 1']);
    expect(runner.opened).toHaveLength(6);

    expect(await settled(replaced, state({ epochSecrets: new Map([[1, randomBytes(32)]]) }))).toEqual([
      TEXT_GROUP_FAILED,
      TEXT_GROUP_FAILED,
      TEXT_GROUP_FAILED,
    ]);
  });

  it('checks pins in list order at every pass, and forgets what it knew when the pin store changes', async () => {
    // Alice's device is not listed: the first key an envelope of hers carries is pinned.
    const unlisted = state({ deviceKeys: [registered(bob)] });
    const mine = [{ deviceId: 'd-me', kemPublicKey: identity.kemPublicKey }];
    const forged = recipientMessage(impostor, { id: 'f', text: 'forged', recipients: mine, counter: 1 });
    const genuine = recipientMessage(alice, { id: 'g', text: 'genuine', recipients: mine });
    expect(await settled([forged, genuine], unlisted)).toEqual(['forged', TEXT_KEY_CHANGED]);
    expect(textsOf([genuine, forged], unlisted)).toEqual([TEXT_KEY_CHANGED, 'forged']);

    // Someone else's page replaced the whole store: the first key seen now is pinned anew.
    storage.removeItem(PINNED_SIG_KEYS_STORAGE_KEY);
    expect(await settled([genuine, forged], unlisted)).toEqual(['genuine', TEXT_KEY_CHANGED]);
    expect(JSON.parse(storage.getItem(PINNED_SIG_KEYS_STORAGE_KEY)!)).toEqual({
      'd-alice': base64Encode(alice.keys.sigPublicKey),
    });
  });

  it('shows one sender device’s counter in an epoch once: a later copy reads as not verified, unopened', async () => {
    const original = groupMessage(alice, { id: 'a0', text: 'alice 0', secret: SECRET });
    const again = { ...original, id: 'a0-again', created_at: '2026-03-01T09:31:00Z' };
    const later = groupMessage(alice, { id: 'a1', text: 'alice 1', secret: SECRET, counter: 1 });
    expect(await settled([original, again, later], state())).toEqual(['alice 0', TEXT_GROUP_FAILED, 'alice 1']);
    expect(runner.opened).toHaveLength(2);

    // The list as it changes: a copy arriving live after the rest, then a list without the first record.
    expect(await settled([original, later], state())).toEqual(['alice 0', 'alice 1']);
    expect(textsOf([original, later, again], state())).toEqual(['alice 0', 'alice 1', TEXT_GROUP_FAILED]);
    expect(await settled([again, later], state())).toEqual(['alice 0', 'alice 1']);
  });

  it('waits for the channel’s device list before it judges a sender it does not list', async () => {
    const messages = [groupMessage(alice, { id: 'a0', text: 'alice 0', secret: SECRET })];
    const before = state({ deviceKeys: [], devicesKnown: false });
    expect(display.texts(messages, before)).toEqual({ texts: [TEXT_PENDING], pending: 1 });
    expect(runner.opened).toHaveLength(0);
    expect(await settled(messages, state())).toEqual(['alice 0']);
    expect(await settled(messages, state({ deviceKeys: [registered(bob)] }))).toEqual([TEXT_GROUP_FAILED]);
  });

  it('tries again at the next pass when the runner fails', async () => {
    runner.failNext = true;
    const messages = history().slice(0, 2);
    expect(await settled(messages, state())).toEqual(['alice 3', 'bob 0']);
    expect(runner.opened.length).toBeGreaterThan(2);
  });

  describe('while a history arrives', () => {
    const registeredState = () => state({ deviceKeys: [registered(alice)] });

    it('shows the messages of registered devices at once, pins nothing, and opens the rest once the list is whole', async () => {
      // Oldest first; bob's device is not registered, so his key check depends on the whole list.
      const arrived = [
        groupMessage(alice, { id: 'a0', text: 'alice 0', secret: SECRET }),
        recipientMessage(bob, {
          id: 'b0',
          text: 'bob 0',
          recipients: [{ deviceId: 'd-me', kemPublicKey: identity.kemPublicKey }],
        }),
        groupMessage(alice, { id: 'a1', text: 'alice 1', secret: SECRET, counter: 1 }),
      ];
      const opened = new Promise<void>((resolve) => (changed = resolve));
      expect(display.texts(arrived, registeredState(), false).pending).toBe(3);
      await opened;
      expect(display.texts(arrived, registeredState(), false)).toEqual({
        texts: ['alice 0', TEXT_PENDING, 'alice 1'],
        pending: 1,
      });
      expect(runner.opened).toHaveLength(2);
      expect(storage.getItem(PINNED_SIG_KEYS_STORAGE_KEY)).toBeNull();

      expect(await settled(arrived, registeredState())).toEqual(['alice 0', 'bob 0', 'alice 1']);
      expect(runner.opened).toHaveLength(3);
      expect(Object.keys(JSON.parse(storage.getItem(PINNED_SIG_KEYS_STORAGE_KEY)!))).toEqual(['d-alice', 'd-bob']);
    });

    it('shows a device whose pin differs from its registered key as changed, without pinning', async () => {
      const pins = JSON.stringify({ 'd-alice': base64Encode(impostor.keys.sigPublicKey) });
      storage.setItem(PINNED_SIG_KEYS_STORAGE_KEY, pins);
      const records = [groupMessage(alice, { id: 'a0', text: 'alice 0', secret: SECRET })];
      expect(await settled(records, registeredState(), false)).toEqual([TEXT_KEY_CHANGED]);
      expect(await settled(records, registeredState())).toEqual([TEXT_KEY_CHANGED]);
      expect(runner.opened).toHaveLength(0);
      expect(storage.getItem(PINNED_SIG_KEYS_STORAGE_KEY)).toBe(pins);
    });
  });

  it('stops working and announces nothing once disposed', async () => {
    vi.useFakeTimers();
    try {
      let calls = 0;
      const quiet = new MessageDisplay(runner, () => calls++);
      quiet.texts(history(), state());
      quiet.dispose();
      await vi.runAllTimersAsync();
      expect(calls).toBe(0);
      expect(runner.opened).toHaveLength(0);
    } finally {
      vi.useRealTimers();
    }
  });
});
