import { describe, expect, it } from 'vitest';
import { answers, checkAnswer } from './answers';

const stored = {
  id: 'm1',
  channel_id: 'c1',
  sender_id: 'u1',
  epoch: 2,
  counter: 0,
  envelope: { v: 1 },
  state: 'active',
  created_at: '2026-03-01T09:30:00Z',
};

describe('a post’s answer', () => {
  it.each<[string, unknown, unknown]>([
    ['the stored record', stored, stored],
    ['an id only', { id: 'm1' }, undefined],
    ['a record missing its counter', { ...stored, counter: undefined }, undefined],
    ['no body', undefined, undefined],
    ['a list', [stored], undefined],
  ])('carries %s: answers it only when it is a whole message record', (_, answer, expected) => {
    expect(checkAnswer(answers.postedMessage, answer)).toEqual(expected);
  });
});
