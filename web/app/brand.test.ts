import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { TAGLINE } from './SignInScreen';

const read = (path: string) => readFileSync(new URL(path, import.meta.url));
const text = (path: string) => read(path).toString('utf8');

function pngHeader(path: string) {
  const data = read(path);
  expect(data.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
  expect(data.toString('latin1', 12, 16)).toBe('IHDR');
  return { width: data.readUInt32BE(16), height: data.readUInt32BE(20), bitDepth: data[24], colourType: data[25] };
}

// Directory entries of an .ico file: size (0 means 256) and bits per pixel.
function icoEntries(path: string) {
  const data = read(path);
  expect([data.readUInt16LE(0), data.readUInt16LE(2)]).toEqual([0, 1]);
  return Array.from({ length: data.readUInt16LE(4) }, (_, i) => {
    const at = 6 + 16 * i;
    return { size: data[at] || 256, height: data[at + 1] || 256, bits: data.readUInt16LE(at + 6) };
  });
}

describe('rendered images', () => {
  it.each([
    ['../public/logo.png', 512],
    ['../../icons/icon.png', 256],
  ])('%s is a %i px square raster with alpha', (path, size) => {
    expect(pngHeader(path)).toEqual({ width: size, height: size, bitDepth: 8, colourType: 6 });
  });

  it.each([
    ['../public/favicon.ico', [16, 32, 64, 128]],
    ['../../icons/icon.ico', [16, 24, 32, 48, 64, 128, 256]],
  ])('%s holds square 32-bit images of %j px', (path, sizes) => {
    const entries = icoEntries(path);
    expect(entries.map((e) => e.size)).toEqual(sizes);
    entries.forEach((e) => expect(e).toMatchObject({ height: e.size, bits: 32 }));
  });

  it('draws the icon on a square 512 view box', () => {
    expect(text('../public/logo.svg')).toMatch(/^<svg [^>]*viewBox="0 0 512 512"/);
  });

  it.each([
    ['../public/logo-wordmark.svg', '#1d1d1f'],
    ['../public/logo-wordmark-inverse.svg', '#ffffff'],
  ])('%s places the icon, the name and the tagline in %s', (path, ink) => {
    const svg = text(path);
    expect(svg).toMatch(/^<svg [^>]*width="1040" height="360" viewBox="0 0 1040 360"/);
    expect(svg).toContain('<svg x="20" y="36" width="288" height="288" viewBox="0 0 512 512">');
    expect(svg).toMatch(new RegExp(`fill="${ink}"[^>]*>Velmio<tspan[^>]*>™</tspan>`));
    expect(svg).toContain(`>${TAGLINE}</text>`);
    expect(svg).not.toMatch(/@[A-Z_]+@/);
  });

  it('lists every image in the README', () => {
    const readme = text('../public/README.txt');
    [
      'logo.svg',
      'favicon.ico',
      'logo.png',
      'logo-wordmark.svg',
      'logo-wordmark-inverse.svg',
      'scripts/build-brand',
    ].forEach((name) => expect(readme).toContain(name));
  });

  it('names the page after the product and the tagline', () => {
    expect(text('../index.html')).toContain(`<title>Velmio · ${TAGLINE}</title>`);
  });
});
