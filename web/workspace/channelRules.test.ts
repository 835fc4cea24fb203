import { describe, expect, it, vi } from 'vitest';
import type { Message } from '../wire/records';
import {
  handleRealtimeData,
  markDeleted,
  mergeHistory,
  missingEpochs,
  nextSendCounter,
  reactionCounts,
  realtimeUrl,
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

describe('handleRealtimeData', () => {
  const handlers = () => ({
    append: vi.fn(),
    deleted: vi.fn(),
    reactionsChanged: vi.fn(),
    fromOtherUser: vi.fn(),
  });

  it.each<[string, unknown, { append?: unknown; deleted?: unknown; reactions?: number; call?: boolean }]>([
    ['a message', { type: 'message', message: msg('m1') }, { append: msg('m1') }],
    ['a deletion', { type: 'message_deleted', message_id: 'm1' }, { deleted: 'm1' }],
    ['a reaction change', { type: 'reaction' }, { reactions: 1 }],
    ['a call frame from another user', { type: 'call-invite', from: 'u2' }, { call: true }],
    [
      'a message relayed from another user goes on as well',
      { type: 'message', message: msg('m2'), from: 'u2' },
      { append: msg('m2'), call: true },
    ],
    ['a call frame from the user', { type: 'call-invite', from: 'me' }, {}],
    ['a call frame without from', { type: 'signal', kind: 'offer' }, {}],
    ['a call frame with an empty from', { type: 'ice', from: '' }, {}],
    ['a message without a record', { type: 'message' }, {}],
    [
      'a message whose record lacks its counter',
      { type: 'message', message: { ...msg('m3'), counter: undefined } },
      {},
    ],
    ['a message whose record is a list', { type: 'message', message: [msg('m4')] }, {}],
    ['an unknown type', { type: 'typing' }, {}],
    ['JSON that is no object', 42, {}],
    ['JSON null', null, {}],
  ])('%s', (_, frame, expected) => {
    const h = handlers();
    handleRealtimeData(JSON.stringify(frame), 'me', h);
    expect(h.append.mock.calls).toEqual(expected.append ? [[expected.append]] : []);
    expect(h.deleted.mock.calls).toEqual(expected.deleted ? [[expected.deleted]] : []);
    expect(h.reactionsChanged).toHaveBeenCalledTimes(expected.reactions ?? 0);
    expect(h.fromOtherUser).toHaveBeenCalledTimes(expected.call ? 1 : 0);
  });

  it('drops what is not JSON, or what a handler fails on, and handles the next frame', () => {
    const h = handlers();
    h.append.mockImplementationOnce(() => {
      throw new Error('boom');
    });
    for (const data of ['not json', '{"type":"message"', JSON.stringify({ type: 'message', message: msg('x') })]) {
      expect(() => handleRealtimeData(data, 'me', h)).not.toThrow();
    }
    handleRealtimeData(JSON.stringify({ type: 'message', message: msg('m3') }), 'me', h);
    expect(h.append.mock.calls.map(([m]) => m.id)).toEqual(['x', 'm3']);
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

it('missingEpochs lists each epoch without a secret once, in order of first appearance', () => {
  const list = [
    msg('a', { epoch: 3 }),
    msg('b', { epoch: 1 }),
    msg('c', { epoch: 3 }),
    msg('d', { epoch: 5 }),
    msg('e', { epoch: 2 }),
  ];
  expect(missingEpochs(list, new Map([[1, new Uint8Array(32)]]))).toEqual([3, 5, 2]);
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
  'not a time',
])('timeOfDay writes %j as toLocaleTimeString does, also when seconds repeat', (createdAt) => {
  const expected = new Date(createdAt).toLocaleTimeString();
  expect(timeOfDay(createdAt)).toBe(expected);
  expect(timeOfDay(createdAt)).toBe(expected);
});
