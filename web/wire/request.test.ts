import { describe, expect, it } from 'vitest';
import { apiPath } from './request';

describe('apiPath', () => {
  it.each<[string, [string | number, string | number], string]>([
    ['plain identifiers', ['c1', 7], '/channels/c1/x/7'],
    ['"/", "?", "#", "&" and blanks', ['a/b?c#d&e f', '%'], '/channels/a%2Fb%3Fc%23d%26e%20f/x/%25'],
    ['dots inside a value', ['a..b', '.x'], '/channels/a..b/x/.x'],
  ])('encodes %s as single segments', (_, [a, b], expected) => {
    expect(apiPath`/channels/${a}/x/${b}`).toBe(expected);
  });

  it.each(['.', '..'])('refuses the dot segment %j, which URL parsing would resolve', (value) => {
    expect(() => apiPath`/channels/${value}/keys`).toThrow('invalid path value');
  });
});
