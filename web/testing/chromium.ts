// Debian's Chromium as the browser tests and the benchmarks drive it, and the web build it opens.
import { fileURLToPath } from 'node:url';
import { chromium, type Browser } from 'playwright-core';

export const WEB_DIST = fileURLToPath(new URL('../dist', import.meta.url));
export const CHROMIUM_PATH = process.env.VELMIO_CHROMIUM ?? '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--headless',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--use-fake-ui-for-media-stream',
  // A fake camera at 10 frames a second: calls in the tests cost the machine a third of the usual.
  '--use-fake-device-for-media-stream=fps=10',
  // Screen sharing takes the whole (fake) screen without a chooser.
  '--auto-select-desktop-capture-source=Entire screen',
  // Calls between two pages of this machine; also when it has no interface but loopback.
  '--allow-loopback-in-peer-connection',
  // Pages reach nothing by name but this machine.
  '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost , EXCLUDE 127.0.0.1',
];

/** Launches Chromium; `executablePath` runs it through another program (e.g. a wrapper that pins its CPUs). */
export function launchChromium({ executablePath = CHROMIUM_PATH } = {}): Promise<Browser> {
  return chromium.launch({ executablePath, args: CHROMIUM_ARGS, headless: true });
}
