import { describe, expect, it } from 'vitest';
import type { Message } from '../wire/records';
import {
  checkedMessage,
  isOwnEntry,
  markDeleted,
  mergeHistory,
  missingEpochs,
  nextSendCounter,
  ownEntry,
  reactionCounts,
  mergeCaughtUp,
  settleOwnEntries,
  textAfterSend,
  timeOfDay,
} from './channelRules';

const msg = (id: string, fields: Partial<Message> = {}): Message => ({
  id,
  channel_id: 'c1',
  sender_id: 'me',
  epoch: 2,
  counter: 0,
  envelope: { sealed_b64: '' },
  state: 'active',
  created_at: '2026-01-01T10:00:00Z',
  ...fields,
});

describe('nextSendCounter', () => {
  it.each<[string, Message[], number]>([
    [
      'own messages of the epoch with counters 0, 1 and 4',
      [msg('a', { counter: 4 }), msg('b', { counter: 1 }), msg('c', { counter: 0 })],
      5,
    ],
    ['own messages only in older epochs', [msg('a', { epoch: 1, counter: 9 })], 0],
    ['no messages', [], 0],
    [
      'messages of other users never count',
      [msg('a', { sender_id: 'other', counter: 7 }), msg('b', { counter: 2 })],
      3,
    ],
    ['a later epoch does not count either', [msg('a', { epoch: 3, counter: 7 })], 0],
  ])('%s', (_, history, next) => {
    expect(nextSendCounter(history, 'me', 2)).toBe(next);
  });
});

describe('checkedMessage', () => {
  it.each<[string, unknown, Message | undefined]>([
    ['a well-formed record', msg('m1'), msg('m1')],
    ['no record', undefined, undefined],
    ['a record that lacks its counter', { ...msg('m3'), counter: undefined }, undefined],
    ['a record that is a list', [msg('m4')], undefined],
    ['null', null, undefined],
  ])('%s', (_, record, expected) => {
    expect(checkedMessage(record)).toEqual(expected);
  });
});

describe('markDeleted', () => {
  it('replaces every record of the id by a tombstone with the deleted state, keeping its other fields', () => {
    const list = [msg('a', { counter: 1 }), msg('b'), msg('a', { counter: 2 })];
    const after = markDeleted(list, 'a');
    expect(after.map((m) => [m.id, m.counter, m.envelope, m.state])).toEqual([
      ['a', 1, { tombstone: true }, 'server_ciphertext_deleted'],
      ['b', 0, { sealed_b64: '' }, 'active'],
      ['a', 2, { tombstone: true }, 'server_ciphertext_deleted'],
    ]);
    expect(list[0]!.state).toBe('active');
  });

  it('returns the very same list when no record matches', () => {
    const list = [msg('a')];
    expect(markDeleted(list, 'zz')).toBe(list);
  });
});

describe('mergeHistory', () => {
  it('puts the history oldest first and keeps live records it does not hold', () => {
    const history = [msg('3'), msg('2'), msg('1')];
    expect(mergeHistory(history, []).map((m) => m.id)).toEqual(['1', '2', '3']);
    expect(mergeHistory(history, [msg('3'), msg('4')]).map((m) => m.id)).toEqual(['1', '2', '3', '4']);
  });
});

describe('mergeCaughtUp', () => {
  const ids = (list: Message[]) => list.map((m) => m.id);

  it('adds what was missed in the history’s order, then what arrived while it was asked for, each once', () => {
    // 3 and 4 were sent while the link was away. Once it was back, 5 arrived before the history
    // answered (so it holds 5) and 6 after. 0, no longer on the server, goes.
    const before = new Set(['0', '1', '2']);
    const listed = [msg('0'), msg('1'), msg('2'), msg('5'), msg('6')];
    const history = [msg('5'), msg('4'), msg('3'), msg('2'), msg('1')];
    expect(ids(mergeCaughtUp(history, listed, before))).toEqual(['1', '2', '3', '4', '5', '6']);
  });

  it('keeps a listed record where the history holds the same, and one deleted since the history was made', () => {
    const same = msg('1');
    const deleted = msg('2', { envelope: { tombstone: true }, state: 'server_ciphertext_deleted' });
    const changed = msg('3');
    const history = [msg('3', { state: 'server_ciphertext_deleted' }), msg('2'), msg('1')];
    const merged = mergeCaughtUp(history, [same, deleted, changed], new Set(['1', '2', '3']));
    expect(merged[0]).toBe(same);
    expect(merged[1]).toBe(deleted);
    expect(merged[2]).toEqual(history[0]);
  });
});

it('missingEpochs lists each epoch without a secret once, in order of first appearance, none past the current', () => {
  const list = [
    msg('a', { epoch: 3 }),
    msg('b', { epoch: 1 }),
    msg('c', { epoch: 3 }),
    msg('d', { epoch: 5 }),
    msg('e', { epoch: 2 }),
    // Records name whatever epoch their writer put there: later ones, and ones no epoch can be.
    msg('f', { epoch: 6 }),
    msg('g', { epoch: 1000 }),
    msg('h', { epoch: -1 }),
    msg('i', { epoch: 2.5 }),
  ];
  expect(missingEpochs(list, new Map([[1, new Uint8Array(32)]]), 5)).toEqual([3, 5, 2]);
});

describe('settleOwnEntries', () => {
  // This device's entry for its send of counter 4 in epoch 2, shown until the stored record arrives.
  const own = () => ownEntry('c1', 'me', { epoch: 2, counter: 4, deviceId: 'd-me' }, { sender: SENT_BY }, 'now');
  const SENT_BY = { user_id: 'me', device_id: 'd-me' };
  const stored = (fields: Partial<Message> = {}, device = 'd-me') =>
    msg('m-stored', { counter: 4, envelope: { sender: { ...SENT_BY, device_id: device } }, ...fields });

  it.each<[string, 'settled' | 'kept', Message[]]>([
    ['its stored record', 'settled', [stored()]],
    ['a stored record of another epoch with the same counter', 'kept', [stored({ epoch: 3 })]],
    ['a stored record of another counter', 'kept', [stored({ counter: 5 })]],
    ['a stored record of another device of the same user', 'kept', [stored({}, 'd-other')]],
    ['a stored record of another user', 'kept', [stored({ sender_id: 'other' })]],
    ['a stored record of another channel', 'kept', [stored({ channel_id: 'c2' })]],
    ['no stored record', 'kept', []],
  ])('an own entry beside %s is %s', (_, outcome, others) => {
    const entry = own();
    const list = [msg('m-before'), entry, ...others];
    const after = settleOwnEntries(list);
    // Settled, the list holds the message once: without the entry, the rest as it was.
    expect(after).toEqual(outcome === 'settled' ? list.filter((m) => m !== entry) : list);
    if (outcome === 'kept') expect(after).toBe(list);
  });

  it('marks only the entry it makes: a record that arrives carries no mark, whatever its id', () => {
    expect(isOwnEntry(own())).toBe(true);
    expect(isOwnEntry({ ...own() })).toBe(true);
    expect(isOwnEntry(JSON.parse(JSON.stringify(own())) as Message)).toBe(false);
    // An arrived record that names an own entry's id settles nothing and is never settled.
    const lookalike = JSON.parse(JSON.stringify(stored())) as Message;
    const list = [{ ...lookalike, id: own().id }, stored()];
    expect(settleOwnEntries(list)).toBe(list);
  });
});

it('reactionCounts counts thumbs-up reactions per message and nothing else', () => {
  const counts = reactionCounts([
    { message_id: 'm1', emoji: 'thumbsup' },
    { message_id: 'm1', emoji: 'heart' },
    { message_id: 'm1', emoji: 'thumbsup' },
    { message_id: 'm2', emoji: 'heart' },
  ]);
  expect([...counts]).toEqual([['m1', 2]]);
});

it.each([
  '2026-03-01T09:30:00Z',
  '2026-03-01T09:30:00.999Z',
  '2026-03-01T09:30:01.000Z',
  '2026-03-01T09:30:00.999+05:30',
  '1969-12-31T23:59:59.500Z',
])('timeOfDay writes %j as toLocaleTimeString does, also when seconds repeat', (createdAt) => {
  const expected = new Date(createdAt).toLocaleTimeString();
  expect(timeOfDay(createdAt)).toBe(expected);
  expect(timeOfDay(createdAt)).toBe(expected);
});

it.each(['not a time', '', '2026-13-45T99:00:00Z'])(
  'timeOfDay writes no time for %j, never "Invalid Date"',
  (createdAt) => {
    expect(timeOfDay(createdAt)).toBe('');
  },
);

it.each([
  ['nothing typed meanwhile', 'hello', 'hello', ''],
  ['typed on after it', 'hello', 'hello how are you', 'how are you'],
  ['replaced by a new text', 'hello', 'next one', 'next one'],
  ['edited inside it', 'hello there', 'hello, there', 'hello, there'],
  ['emptied meanwhile', 'hello', '', ''],
])('textAfterSend: %s', (_, sent, now, left) => {
  expect(textAfterSend(sent, now)).toBe(left);
});
