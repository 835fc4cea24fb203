import { describe, expect, it } from 'vitest';
import { fingerprintDigits, safetyNumber } from './safetyNumber';
import { randomBytes, utf8Encode } from './encodings';

const abc = utf8Encode('abc');
const xyz = utf8Encode('xyz');
const WORKED_EXAMPLE = '10159 95895 16783 04365 67796 39384 85220 93540 81010 00028 99329 64325';

describe('safety numbers', () => {
  it('matches the worked example: fingerprints of abc and xyz', () => {
    expect(fingerprintDigits(abc, abc, 'abc')).toBe('101599589516783043656779639384');
    expect(fingerprintDigits(xyz, xyz, 'xyz')).toBe('852209354081010000289932964325');
  });

  it('reads the same whichever device comes first', () => {
    expect(safetyNumber(abc, abc, 'abc', xyz, xyz, 'xyz')).toBe(WORKED_EXAMPLE);
    expect(safetyNumber(xyz, xyz, 'xyz', abc, abc, 'abc')).toBe(WORKED_EXAMPLE);
  });

  it('changes the whole fingerprint when only the signature key or only the user id changes', () => {
    const kem = randomBytes(800);
    const sig = randomBytes(1312);
    const base = fingerprintDigits(kem, sig, 'u1');
    const otherSig = fingerprintDigits(
      kem,
      sig.map((b, i) => (i === 0 ? b ^ 1 : b)),
      'u1',
    );
    const otherUser = fingerprintDigits(kem, sig, 'u2');
    for (const changed of [otherSig, otherUser]) {
      expect(changed).toMatch(/^\d{30}$/);
      const samePlaces = [...changed].filter((digit, i) => digit === base[i]).length;
      expect(samePlaces).toBeLessThan(15);
    }
  });

  it('is 71 characters with a blank after every fifth digit, and writes equal fingerprints twice', () => {
    const kem = randomBytes(1184);
    const sig = randomBytes(1952);
    const number = safetyNumber(kem, sig, 'same', kem, sig, 'same');
    expect(number.length).toBe(71);
    for (let position = 6; position < 71; position += 6) expect(number[position - 1]).toBe(' ');
    const digits = number.replaceAll(' ', '');
    expect(digits).toMatch(/^\d{60}$/);
    expect(digits.slice(0, 30)).toBe(digits.slice(30));
  });
});
