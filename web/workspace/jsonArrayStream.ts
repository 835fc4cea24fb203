// Splits a JSON answer into the elements of its top-level array while the bytes are still arriving,
// so the first records can be used long before a megabyte-sized history has been read. Each read
// gives the elements it completed as UTF-8 text, "a, b, c", which JSON.parse reads inside
// brackets in one call; the structure around the elements is checked here, so that an answer is
// accepted exactly when JSON.parse of the whole text would accept it, provided every element
// parses. An answer that is not an array is kept whole and parsed at the end.
import { concatBytes } from '../crypto/encodings';

const SPACE = 0x20;
const TAB = 0x09;
const LF = 0x0a;
const CR = 0x0d;
const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const OPEN_ARRAY = 0x5b;
const CLOSE_ARRAY = 0x5d;
const OPEN_OBJECT = 0x7b;
const CLOSE_OBJECT = 0x7d;

const BOM = new Uint8Array([0xef, 0xbb, 0xbf]);

const isSpace = (b: number) => b === SPACE || b === LF || b === CR || b === TAB;

type Phase =
  | 'start' // before the opening bracket
  | 'first' // after "[": an element or "]"
  | 'element' // after ",": an element
  | 'inside' // within an element
  | 'after' // after an element: "," or "]"
  | 'end' // after "]": white space only
  | 'whole'; // not an array: everything is kept for the end

const decoder = new TextDecoder();

export class JsonArrayStream {
  private phase: Phase = 'start';
  // How much of a byte order mark the answer began with.
  private bom = 0;
  // The element being read: its pieces so far and how it is delimited.
  private parts: Uint8Array[] = [];
  private length = 0;
  private depth = 0;
  private inString = false;
  private escaped = false;
  private scalar = false;
  // The next backslash of the chunk being scanned, found once rather than at every string.
  private backslashIn: Uint8Array | null = null;
  private backslashAt = 0;

  /**
   * Takes the next bytes; returns the text of the elements they complete, in order and with the
   * commas and blanks between them, or null when they complete none. The text comes in one or two
   * runs of bytes to be read one after the other (the element that began in earlier bytes, then a
   * view into `chunk`, read before the caller's chunk changes); each run is whole UTF-8, since runs
   * meet between elements. Not joined into one: that would copy most of the answer once more.
   * Fails on text around the elements that is not JSON.
   */
  push(chunk: Uint8Array): Uint8Array[] | null {
    let i = 0;
    if (this.phase === 'whole') {
      this.keep(chunk, 0, chunk.length);
      return null;
    }
    let start = this.phase === 'inside' ? 0 : -1;
    // The completed elements: carried over from earlier reads, then chunk[runStart, runEnd).
    let carried: Uint8Array | null = null;
    let runStart = -1;
    let runEnd = -1;
    const n = chunk.length;
    while (i < n) {
      const b = chunk[i]!;
      switch (this.phase) {
        case 'start':
          if (this.bom < BOM.length) {
            // A byte order mark is dropped, as the platform's UTF-8 decoding drops it.
            if (b === BOM[this.bom]) {
              this.bom++;
              i++;
              continue;
            }
            if (this.bom > 0) {
              this.keep(BOM, 0, this.bom);
              this.phase = 'whole';
              this.keep(chunk, i, n);
              return null;
            }
            this.bom = BOM.length;
          }
          if (isSpace(b)) {
            i++;
          } else if (b === OPEN_ARRAY) {
            this.phase = 'first';
            i++;
          } else {
            this.phase = 'whole';
            this.keep(chunk, i, n);
            return null;
          }
          continue;
        case 'first':
        case 'element':
          if (isSpace(b)) {
            i++;
            continue;
          }
          if (b === CLOSE_ARRAY && this.phase === 'first') {
            this.phase = 'end';
            i++;
            continue;
          }
          // A missing element: "[,1]" or "[1,]".
          if (b === COMMA || b === CLOSE_ARRAY)
            throw new SyntaxError(`Unexpected character in JSON array at byte ${i}`);
          this.phase = 'inside';
          start = i;
          this.depth = 0;
          this.inString = false;
          this.escaped = false;
          this.scalar = b !== OPEN_OBJECT && b !== OPEN_ARRAY && b !== QUOTE;
          if (this.scalar) continue;
          // The opening character is taken by the scan below.
          break;
        case 'after':
          if (isSpace(b)) i++;
          else if (b === COMMA) {
            this.phase = 'element';
            i++;
          } else if (b === CLOSE_ARRAY) {
            this.phase = 'end';
            i++;
          } else throw new SyntaxError(`Unexpected character in JSON array at byte ${i}`);
          continue;
        case 'end':
          if (!isSpace(b)) throw new SyntaxError('Unexpected text after the JSON array');
          i++;
          continue;
      }
      // Inside an element: find where it ends.
      const end = this.scalar ? this.scanScalar(chunk, i) : this.scanNested(chunk, i);
      if (end < 0) break;
      if (runStart < 0) {
        // The first element this read completes; it may have begun in an earlier one.
        if (this.length > 0) {
          this.keep(chunk, 0, end);
          carried = this.take();
          runStart = end;
        } else {
          runStart = start;
        }
      }
      runEnd = end;
      this.phase = 'after';
      i = end;
      start = -1;
    }
    if (this.phase === 'inside') this.keep(chunk, start, n);
    if (runEnd < 0) return null;
    if (!carried) return [chunk.subarray(runStart, runEnd)];
    return runEnd > runStart ? [carried, chunk.subarray(runStart, runEnd)] : [carried];
  }

  /** The end of the bytes. Returns the whole value for an answer that is not an array, else nothing. */
  end(): { whole: unknown } | null {
    if (this.phase === 'whole' || this.phase === 'start') {
      if (this.phase === 'start' && this.bom < BOM.length) this.keep(BOM, 0, this.bom);
      // JSON.parse gives the same verdict and error as reading the whole answer at once would.
      return { whole: JSON.parse(decoder.decode(concatBytes(this.parts, this.length))) };
    }
    if (this.phase !== 'end') throw new SyntaxError('Unexpected end of JSON input');
    return null;
  }

  private keep(chunk: Uint8Array, from: number, to: number): void {
    if (to <= from) return;
    // Copied, so the caller's chunk may be reused.
    this.parts.push(chunk.slice(from, to));
    this.length += to - from;
  }

  private take(): Uint8Array {
    const bytes = this.parts.length === 1 ? this.parts[0]! : concatBytes(this.parts, this.length);
    this.parts = [];
    this.length = 0;
    return bytes;
  }

  /** The index just past a number, literal or other bare element, or -1 if it runs on. */
  private scanScalar(chunk: Uint8Array, i: number): number {
    for (; i < chunk.length; i++) {
      const b = chunk[i]!;
      if (b === COMMA || b === CLOSE_ARRAY || isSpace(b)) return i;
    }
    return -1;
  }

  /** The index just past a string, object or array element, or -1 if it runs on. */
  private scanNested(chunk: Uint8Array, i: number): number {
    const n = chunk.length;
    while (i < n) {
      if (this.inString) {
        if (this.escaped) {
          this.escaped = false;
          i++;
          continue;
        }
        // Most of a history is long base64 strings: jump to the next quote or backslash.
        if (this.backslashIn !== chunk || this.backslashAt < i) {
          const at = chunk.indexOf(BACKSLASH, i);
          this.backslashIn = chunk;
          this.backslashAt = at === -1 ? n : at;
        }
        const quote = chunk.indexOf(QUOTE, i);
        const backslash = this.backslashAt;
        if (backslash < n && (quote === -1 || backslash < quote)) {
          this.escaped = true;
          i = backslash + 1;
          continue;
        }
        if (quote === -1) return -1;
        this.inString = false;
        i = quote + 1;
        if (this.depth === 0) return i;
        continue;
      }
      const b = chunk[i++]!;
      if (b === QUOTE) this.inString = true;
      else if (b === OPEN_OBJECT || b === OPEN_ARRAY) this.depth++;
      else if ((b === CLOSE_OBJECT || b === CLOSE_ARRAY) && --this.depth === 0) return i;
    }
    return -1;
  }
}
