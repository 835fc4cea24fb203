import { describe, expect, it } from 'vitest';
import { JsonArrayStream } from './jsonArrayStream';

const encode = (text: string) => new TextEncoder().encode(text);

/** Feeds the bytes in pieces of `size` and parses what comes out, as the history reader does. */
function read(bytes: Uint8Array, size: number) {
  const stream = new JsonArrayStream();
  const elements: unknown[] = [];
  for (let at = 0; at < bytes.length; at += size) {
    const run = stream.push(bytes.subarray(at, at + size));
    if (run) elements.push(...(JSON.parse(`[${run.map((r) => new TextDecoder().decode(r)).join('')}]`) as unknown[]));
  }
  return { elements, end: stream.end() };
}

const outcome = (run: () => unknown) => {
  try {
    return { value: run() };
  } catch (err) {
    return { error: (err as Error).name };
  }
};

describe('JsonArrayStream', () => {
  const records = [
    { id: 'm1', envelope: { sig_b64: 'QUJD'.repeat(50), text: 'quote " and \\ backslash \\" mixed' } },
    { id: 'm2', nested: [[1, 2], { a: [] }], note: 'brackets ] } [ { inside' },
    'a bare string with \\u005c escapes \u2028 and ünïcødé 🎉',
    12.5e3,
    -0,
    true,
    null,
    [],
    {},
  ];

  it.each([1, 2, 3, 7, 64, 100000])('gives the text of every element of an array, read %i bytes at a time', (size) => {
    const text = ` \n[ ${records.map((r) => JSON.stringify(r)).join(' ,\r\n\t')} ] \n`;
    const { elements, end } = read(encode('\ufeff' + text), size);
    expect(end).toBeNull();
    expect(elements).toEqual(JSON.parse(text));
  });

  it.each([
    ['an empty array', '[]'],
    ['an empty array with blanks', ' [ \n ] '],
    ['an object', '{"message":"not a list"}'],
    ['a bare value', ' 42 '],
    ['a string that looks like an array', '"[1,2]"'],
  ])('agrees with JSON.parse on %s', (_, text) => {
    for (const size of [1, 3, 1000]) {
      const { elements, end } = read(encode(text), size);
      const whole = JSON.parse(text);
      if (Array.isArray(whole)) expect({ elements, end }).toEqual({ elements: whole, end: null });
      else expect(end).toEqual({ whole });
    }
  });

  it.each([
    ['nothing at all', ''],
    ['blanks only', '   '],
    ['a cut-off array', '[{"id":"m1"},{"id":'],
    ['a cut-off string', '["abc'],
    ['a missing comma', '[1 2]'],
    ['a trailing comma', '[1,]'],
    ['a leading comma', '[,1]'],
    ['a broken element', '[{"id":}]'],
    ['mismatched brackets', '[{"a":[1}]]'],
    ['a broken literal', '[tru]'],
    ['text after the array', '[1] x'],
    ['a second array', '[1][2]'],
    ['a broken non-array', '{"a":'],
  ])('fails like JSON.parse on %s', (_, text) => {
    expect(outcome(() => JSON.parse(text))).toEqual({ error: 'SyntaxError' });
    for (const size of [1, 4, 1000]) expect(outcome(() => read(encode(text), size))).toEqual({ error: 'SyntaxError' });
  });
});
