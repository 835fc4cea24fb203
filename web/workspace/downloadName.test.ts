import { describe, expect, it } from 'vitest';
import { safeDownloadName } from './downloadName';

describe('safeDownloadName', () => {
  it.each<[string, string, string]>([
    ['a line feed', 'report\n2024.pdf', 'report_2024.pdf'],
    ['a carriage return and line feed', 'a\r\nb.txt', 'a__b.txt'],
    ['a tab, NUL and escape', '\tx\u0000y\u001b.bin', '_x_y_.bin'],
    ['DEL and the C1 controls at both ends', '\u007fnotes\u0080\u0085\u009f.md', '_notes___.md'],
    ['nothing but controls', '\n\n', '__'],
    ['the Arabic letter mark', 'a\u061cb.txt', 'a_b.txt'],
    ['a right-to-left override, which shows "exe.jpg"', '\u202egpj.exe', '_gpj.exe'],
    ['the other marks, embeddings and isolates', 'a\u200e\u200fb\u202a\u202dc\u2066\u2069d', 'a__b__c__d'],
  ])('replaces %s', (_case, name, expected) => {
    expect(safeDownloadName(name)).toBe(expected);
  });

  it.each<[string, string]>([
    ['plain ASCII', 'report.pdf'],
    ['accented letters and blanks', 'Übersicht 2024 (final).xlsx'],
    ['emoji outside the Basic Multilingual Plane', '🔑 keys 👋.txt'],
    ['a no-break space and a line separator, which are not controls', 'a\u00a0b\u2028c.txt'],
    ['the empty name', ''],
    [
      'an Arabic semicolon, a joiner and a superscript zero, which are no bidirectional controls',
      'a\u061bb\u200dc\u2070.txt',
    ],
  ])('keeps %s', (_case, name) => {
    expect(safeDownloadName(name)).toBe(name);
  });
});
