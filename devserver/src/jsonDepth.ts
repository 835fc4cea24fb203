// How deep a JSON text nests, told before it is parsed. What the server stores or relays it must
// be able to write out again, and JSON.stringify recurses: a value nested deeper than any record
// the client writes would overflow its stack. JSON.parse does not, so the text is scanned first.

/** Deepest nesting of arrays and objects taken in; the client's own records nest a few levels. */
export const MAX_JSON_DEPTH = 64;

/** Whether the JSON text nests arrays and objects more than `max` deep: a scan, without recursion. */
export function nestedDeeperThan(text: string, max: number): boolean {
  let depth = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 0x5c)
        i++; // a backslash: the next character is escaped
      else if (c === 0x22) inString = false;
    } else if (c === 0x22) {
      inString = true;
    } else if (c === 0x5b || c === 0x7b) {
      if (++depth > max) return true;
    } else if (c === 0x5d || c === 0x7d) {
      depth--;
    }
  }
  return false;
}
