// How deep a JSON text nests, told before it is parsed. What the server stores or relays it must
// be able to write out again, and JSON.stringify recurses: a value nested deeper than any record
// the client writes would overflow its stack. JSON.parse does not, so the text is scanned first.

/** Deepest nesting of arrays and objects taken in; the client's own records nest a few levels. */
export const MAX_JSON_DEPTH = 64;

/** Whether the JSON text nests arrays and objects more than `max` deep: a scan, without recursion. */
export function nestedDeeperThan(text: string, max: number): boolean {
  let depth = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x22) {
      i = closingQuote(text, i);
    } else if (c === 0x5b || c === 0x7b) {
      if (++depth > max) return true;
    } else if (c === 0x5d || c === 0x7d) {
      depth--;
    }
  }
  return false;
}

// Where the string opened at `open` ends. Found with indexOf, since a body is mostly one long
// base64 string (an uploaded file) that a character-by-character loop would crawl through.
function closingQuote(text: string, open: number): number {
  let from = open + 1;
  for (;;) {
    const quote = text.indexOf('"', from);
    if (quote < 0) return text.length;
    // A quote after an odd number of backslashes is escaped.
    let slashes = 0;
    while (text.charCodeAt(quote - 1 - slashes) === 0x5c) slashes++;
    if (slashes % 2 === 0) return quote;
    from = quote + 1;
  }
}
