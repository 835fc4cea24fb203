import { beforeEach, describe, expect, it } from 'vitest';
import { checkPinnedKey } from './pins';
import { MemoryStorage } from './testing/browserStorage';

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  Object.assign(globalThis, { localStorage: storage });
});

const pins = () => JSON.parse(storage.getItem('velmio.pinned_sig_keys')!);

describe('checkPinnedKey', () => {
  it('pins the first key seen for a device and reports every other key at every later call', () => {
    expect(checkPinnedKey('d1', 'KEY1==')).toBe('new');
    expect(pins()).toEqual({ d1: 'KEY1==' });
    expect(checkPinnedKey('d1', 'KEY1==')).toBe('ok');
    expect(checkPinnedKey('d1', 'KEY2==')).toBe('mismatch');
    expect(checkPinnedKey('d1', 'KEY2==')).toBe('mismatch');
    // Texts are compared as they are: the same bytes without padding are another key.
    expect(checkPinnedKey('d1', 'KEY1')).toBe('mismatch');
    expect(checkPinnedKey('d2', 'KEY2==')).toBe('new');
    expect(pins()).toEqual({ d1: 'KEY1==', d2: 'KEY2==' });
    expect(storage.getItem('velmio.pinned_sig_keys')).toBe('{"d1":"KEY1==","d2":"KEY2=="}');
  });

  it.each([
    ['an empty device id', '', 'K'],
    ['no device id', undefined, 'K'],
    ['an empty key', 'd1', ''],
    ['no key', 'd1', null],
  ])('answers ok for %s and stores nothing', (_, deviceId, key) => {
    expect(checkPinnedKey(deviceId, key)).toBe('ok');
    expect(storage.length).toBe(0);
  });

  it.each([
    ['text that is not JSON', '{oops'],
    ['an array', '["d1"]'],
    ['null', 'null'],
    ['a number', '42'],
  ])('reads %s as an empty map, which the next new device replaces', (_, text) => {
    storage.setItem('velmio.pinned_sig_keys', text);
    expect(checkPinnedKey('d1', 'K')).toBe('new');
    expect(pins()).toEqual({ d1: 'K' });
  });

  it('answers new every time, pinning nothing, when storage cannot be written', () => {
    storage.failWrites = true;
    expect(checkPinnedKey('d1', 'K')).toBe('new');
    expect(checkPinnedKey('d1', 'OTHER')).toBe('new');
  });

  it('treats any device id as an ordinary name, numbers included', () => {
    expect(checkPinnedKey('__proto__', 'K')).toBe('new');
    expect(checkPinnedKey('__proto__', 'OTHER')).toBe('mismatch');
    expect(checkPinnedKey('constructor', 'K')).toBe('new');
    expect(checkPinnedKey(5, 'K')).toBe('new');
    expect(checkPinnedKey('5', 'K')).toBe('ok');
  });
});
