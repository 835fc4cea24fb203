import { describe, expect, it } from 'vitest';
import { safeDownloadName } from './downloadName';

describe('safeDownloadName', () => {
  it.each<[string, string, string]>([
    ['a line feed', 'report\n2024.pdf', 'report_2024.pdf'],
    ['a carriage return and line feed', 'a\r\nb.txt', 'a__b.txt'],
    ['a tab, NUL and escape', '\tx\u0000y\u001b.bin', '_x_y_.bin'],
    ['DEL and the C1 controls at both ends', '\u007fnotes\u0080\u0085\u009f.md', '_notes___.md'],
    ['nothing but controls', '\n\n', '__'],
  ])('replaces %s', (_case, name, expected) => {
    expect(safeDownloadName(name)).toBe(expected);
  });

  it.each<[string, string]>([
    ['plain ASCII', 'report.pdf'],
    ['accented letters and blanks', 'Übersicht 2024 (final).xlsx'],
    ['emoji outside the Basic Multilingual Plane', '🔑 keys 👋.txt'],
    ['a no-break space and a line separator, which are not controls', 'a\u00a0b\u2028c.txt'],
    ['the empty name', ''],
  ])('keeps %s', (_case, name) => {
    expect(safeDownloadName(name)).toBe(name);
  });
});
