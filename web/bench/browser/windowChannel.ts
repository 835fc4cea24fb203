// The busy channel opened in the desktop window (the program's test build on WebKitGTK, driven by
// WebKitWebDriver), measured with the same in-page probes as in Chromium, so that the two engines'
// figures from one run stand side by side.
import { launchDesktopWindows, type DesktopWindow, type DesktopWindows } from '../../testing/desktopWindow';
import { SIGNED_IN_BADGE, TOKEN_ENTRY } from '../../testing/session';
import { Keys } from '../../testing/webdriver';
import {
  SCREEN_ROWS,
  WATCH_KEYS,
  WATCH_OPEN,
  type KeyExpectation,
  type OpenExpectation,
  type OpenState,
  type Stroke,
} from './channelProbes';
import { median, printFigures } from './figures';

// What the window is held to, each within one run: its first rows early in its own open, as in
// Chromium, and a search key's rows not much later than Chromium's.
const GOALS = { firstRowsOfOpen: 0.5, searchToChromium: 2 };

/** What the window's round measured; long frames are null where the engine does not report them. */
export interface WindowFigures {
  openMs: number;
  firstRowsMs: number;
  longestFrame: number | null;
  worstResult: number;
  worstWork: number;
}

export interface WindowRound {
  readerToken: string;
  names: { workspace: string; channel: string };
  /** What the finished open shows. */
  open: OpenExpectation;
  /** Called once the reader's new device in the window is registered, to share the key with it. */
  deviceRegistered: () => Promise<void>;
  /** Keys as the Chromium rounds name them ("Space", "Backspace" or a character). */
  keys: string[];
  /** What each key's result frame shows. */
  expected: KeyExpectation[];
}

// tsx keeps function names with a helper that the page lacks; the probes may carry calls to it.
const run = <A>(win: DesktopWindow, probe: (arg: A) => void, arg: A) =>
  win.session.execute(`window.__name = window.__name || ((f) => f); (${probe.toString()})(arguments[0]);`, arg);

// Records long animation frames from now on, where the engine reports them; answers whether it does.
const RECORD_LONG_FRAMES = `
window.__longFrames = [];
if (!PerformanceObserver.supportedEntryTypes.includes('long-animation-frame')) return false;
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) window.__longFrames.push({ start: e.startTime, duration: e.duration });
}).observe({ type: 'long-animation-frame', buffered: true });
return true;`;

async function pollPage<T>(
  win: DesktopWindow,
  script: string,
  done: (value: T) => boolean,
  timeoutMs: number,
  everyMs: number,
) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await win.session.execute<T>(script);
    if (done(value)) return value;
    if (Date.now() > deadline) throw new Error(`the window did not get there in time: ${JSON.stringify(value)}`);
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}

// Resolves once two frames have been drawn and the tasks queued meanwhile have run.
const SETTLED =
  'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0)));';

const webDriverKey = (key: string) => (key === 'Space' ? Keys.Space : key === 'Backspace' ? Keys.Backspace : key);

/**
 * One reader's first open of the channel in a new program (new device, empty profile), then the
 * search typed and erased, as in a Chromium round.
 */
export async function measureWindowRound(windows: DesktopWindows, round: WindowRound): Promise<WindowFigures> {
  const win = await windows.open();
  try {
    await win.session.execute('localStorage.setItem(arguments[0], arguments[1]);', TOKEN_ENTRY, round.readerToken);
    await win.reload();
    await win.waitFor({ css: '.pq-badge', hasText: SIGNED_IN_BADGE }, { timeout: 60_000 });
    await round.deviceRegistered();
    await win.click({ role: 'button', within: 'nav.sidebar', hasText: round.names.workspace });
    await win.waitFor({ role: 'button', within: 'nav.sidebar', hasText: `# ${round.names.channel}` });
    const reportsFrames = await win.session.execute<boolean>(RECORD_LONG_FRAMES);

    await run(win, SCREEN_ROWS, undefined);
    await run(win, WATCH_OPEN, round.open);
    await win.click({ role: 'button', within: 'nav.sidebar', hasText: `# ${round.names.channel}` });
    const open = await pollPage<OpenState>(
      win,
      'return window.__open;',
      (state) => state.doneAt !== undefined,
      180_000,
      250,
    );

    await win.click({ label: 'Search messages locally' });
    await run(win, WATCH_KEYS, round.expected);
    for (const [i, key] of round.keys.entries()) {
      // The page settles first, as in Chromium: what the previous key left for later is not this key's.
      await win.session.executeAsync(SETTLED);
      await win.session.pressKeys([webDriverKey(key)]);
      await pollPage<number>(win, 'return window.__keys.length;', (n) => n > i, 60_000, 5);
    }
    const strokes = await win.session.execute<Stroke[]>('return window.__keys;');
    const frames = await win.session.execute<Array<{ duration: number }>>('return window.__longFrames;');

    const worst = (f: (s: Stroke) => number) => Math.max(...strokes.map(f));
    return {
      openMs: open.doneAt! - open.clickAt!,
      firstRowsMs: open.firstRowsAt! - open.clickAt!,
      longestFrame: reportsFrames ? frames.reduce((m, t) => Math.max(m, t.duration), 0) : null,
      worstResult: worst((s) => s.result),
      worstWork: worst((s) => s.pageWork),
    };
  } finally {
    await win.close();
  }
}

/** The Chromium figures the window's stand beside: medians of the same run's rounds. */
export interface ChromiumFigures {
  openMs: number;
  firstRowsMs: number;
  longestFrame: number;
  worstResult: number;
  /** As the page sees it (its handling and each frame's rendering), as in the window. */
  worstWork: number;
}

/**
 * Opens the channel in the desktop window `rounds` times (a new program each time) and prints the
 * window's medians beside Chromium's, with their ratio. Prints why when the window cannot run here.
 */
export async function windowBesideChromium(
  serverUrl: string,
  rounds: number,
  round: WindowRound,
  chromium: ChromiumFigures,
): Promise<void> {
  let windows: DesktopWindows;
  try {
    windows = await launchDesktopWindows(() => serverUrl);
  } catch (err) {
    console.log(`\nDesktop window: not measured (${err instanceof Error ? err.message : String(err)})`);
    return;
  }
  const figures: WindowFigures[] = [];
  try {
    for (let i = 1; i <= rounds; i++) {
      const f = await measureWindowRound(windows, round);
      figures.push(f);
      console.log(
        `\nWindow round ${i}: open ${f.openMs.toFixed(0)} ms (first rows at +${f.firstRowsMs.toFixed(0)} ms), ` +
          `worst search key to its rows ${f.worstResult.toFixed(1)} ms, page work ${f.worstWork.toFixed(1)} ms`,
      );
    }
  } finally {
    await windows.close();
  }
  const pick = (f: (w: WindowFigures) => number) => median(figures.map(f));
  const line = (what: string, chromiumMs: number, windowMs: number | null, digits: number) => {
    const right =
      windowMs === null
        ? '   not reported by the engine'
        : `${windowMs.toFixed(digits).padStart(9)} ms   ${(windowMs / chromiumMs).toFixed(1)}x`;
    console.log(`  ${what.padEnd(56)} ${chromiumMs.toFixed(digits).padStart(9)} ms   ${right}`);
  };
  const frames = figures.map((f) => f.longestFrame);
  console.log(
    `\nChromium beside the desktop window (WebKitGTK), medians of ${rounds} rounds each, same server and channel:`,
  );
  console.log(`  ${''.padEnd(56)} ${'Chromium'.padStart(12)}   ${'window'.padStart(12)}   window/Chromium`);
  line(
    'open, click to the finished timeline painted',
    chromium.openMs,
    pick((f) => f.openMs),
    0,
  );
  line(
    'open, first rows painted, all decrypted',
    chromium.firstRowsMs,
    pick((f) => f.firstRowsMs),
    0,
  );
  line(
    'worst search key, to the filtered rows painted',
    chromium.worstResult,
    pick((f) => f.worstResult),
    1,
  );
  line(
    'worst search key, page work (handling + frames)',
    chromium.worstWork,
    pick((f) => f.worstWork),
    1,
  );
  line(
    'longest animation frame while opening and searching',
    chromium.longestFrame,
    frames.some((s) => s === null) ? null : median(frames as number[]),
    0,
  );
  printFigures(`Desktop window against its goals (medians of ${rounds} rounds)`, [
    {
      name: 'window: first rows painted, all decrypted',
      value: pick((f) => f.firstRowsMs),
      unit: 'ms',
      anchor: { name: "the window's own open", value: pick((f) => f.openMs) },
      goal: { maxRatio: GOALS.firstRowsOfOpen },
    },
    {
      name: 'window: worst search key, to the filtered rows painted',
      value: pick((f) => f.worstResult),
      unit: 'ms',
      anchor: { name: "Chromium's worst search key", value: chromium.worstResult },
      goal: { maxRatio: GOALS.searchToChromium },
    },
  ]);
}
