// Whether a page draws emoji with a colour emoji font: the same script runs in Chromium and in the
// desktop window's web view.

/** What the probe found. */
export interface EmojiDrawing {
  /** The lock and a character that no font has were drawn differently (the lock is no empty box). */
  lockDiffersFromMissing: boolean;
  /** Pixels of the lock that are clearly coloured, not grey. */
  colouredPixels: number;
}

/**
 * A function body (WebDriver's execute takes one) that draws "🔒" and U+0378, a code point with no
 * character, in the page's own font list onto canvases and compares their pixels.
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
const lock = draw('\\u{1F512}');
const missing = draw('\\u0378');
let differs = false;
let coloured = 0;
for (let i = 0; i < lock.length; i += 4) {
  if (lock[i] !== missing[i] || lock[i + 1] !== missing[i + 1] || lock[i + 2] !== missing[i + 2] || lock[i + 3] !== missing[i + 3]) differs = true;
  const [r, g, b, a] = [lock[i], lock[i + 1], lock[i + 2], lock[i + 3]];
  if (a > 128 && Math.max(r, g, b) - Math.min(r, g, b) > 60) coloured += 1;
}
return { lockDiffersFromMissing: differs, colouredPixels: coloured };
`;

/** The probe as an expression for Playwright's evaluate. */
export const EMOJI_PROBE_EXPRESSION = `(() => {${EMOJI_PROBE}})()`;
