// Whether a page draws emoji with a colour emoji font: the same script runs in Chromium and in the
// desktop window's web view.

/**
 * The emoji drawn: the lock of the product's own texts, which no text font here has, and smileys,
 * which a text font may draw first in black and white.
 */
export const PROBED_EMOJI = ['🔒', '😀', '😂', '😊'] as const;

/** What the probe found. */
export interface EmojiDrawing {
  /** The lock and a character that no font has were drawn differently (the lock is no empty box). */
  lockDiffersFromMissing: boolean;
  /** For each emoji drawn, the pixels that are clearly coloured, not grey. */
  colouredPixels: Record<string, number>;
}

// Written as escapes, so the script reaches either browser as plain ASCII.
const escaped = (text: string) =>
  Array.from(text, (c) => `\\u{${c.codePointAt(0)!.toString(16).toUpperCase()}}`).join('');

/**
 * A function body (WebDriver's execute takes one) that draws each emoji and U+0378, a code point
 * with no character, in the page's own font list onto canvases and compares their pixels.
 */
export const EMOJI_PROBE = `
const font = '40px ' + getComputedStyle(document.documentElement).fontFamily;
const draw = (text) => {
  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 64;
  const context = canvas.getContext('2d');
  context.font = font;
  context.textBaseline = 'top';
  context.fillStyle = '#000';
  context.fillText(text, 4, 4);
  return context.getImageData(0, 0, 64, 64).data;
};
const coloured = (pixels) => {
  let count = 0;
  for (let i = 0; i < pixels.length; i += 4) {
    const [r, g, b, a] = [pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]];
    if (a > 128 && Math.max(r, g, b) - Math.min(r, g, b) > 60) count += 1;
  }
  return count;
};
const lock = draw('${escaped('🔒')}');
const missing = draw('\\u0378');
const colouredPixels = {};
for (const emoji of [${PROBED_EMOJI.map((e) => `'${escaped(e)}'`).join(', ')}]) colouredPixels[emoji] = coloured(draw(emoji));
return { lockDiffersFromMissing: lock.some((value, i) => value !== missing[i]), colouredPixels };
`;

/** The probe as an expression for Playwright's evaluate. */
export const EMOJI_PROBE_EXPRESSION = `(() => {${EMOJI_PROBE}})()`;

/** The emoji drawn without colour (a black-and-white or missing glyph): none when all is well. */
export const greyEmoji = (drawing: EmojiDrawing): string[] =>
  PROBED_EMOJI.filter((emoji) => !((drawing.colouredPixels[emoji] ?? 0) > 50));
