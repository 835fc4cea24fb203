// The busy channel opened in the desktop window (the program's test build on WebKitGTK, driven by
// WebKitWebDriver), measured with the same in-page probes as in Chromium, so that the two engines'
// figures from one run stand side by side.
import { launchDesktopWindows, type DesktopWindow, type DesktopWindows } from '../../testing/desktopWindow';
import { Keys } from '../../testing/webdriver';

/** What the window's round measured; the stall is null where the engine reports no long tasks. */
export interface WindowFigures {
  openMs: number;
  firstRowMs: number;
  longestStall: number | null;
  worstFrame: number;
  worstWork: number;
  worstResult: number;
}

interface Stroke {
  handled: number;
  frame: number;
  work: number;
  result: number;
}

export interface WindowRound {
  readerToken: string;
  names: { workspace: string; channel: string };
  messages: number;
  /** Called once the reader's new device in the window is registered, to share the key with it. */
  deviceRegistered: () => Promise<void>;
  /** The page probes of the Chromium rounds: the open watch and the keystroke watch. */
  watchOpen: (expected: number) => void;
  watchKeys: (expected: number[]) => void;
  /** Keys as the Chromium rounds name them ("Space", "Backspace" or a character). */
  keys: string[];
  /** How many rows match after each key. */
  expectedRows: number[];
}

// tsx keeps function names with a helper that the page lacks; the probes may carry calls to it.
const run = <A>(win: DesktopWindow, probe: (arg: A) => void, arg: A) =>
  win.session.execute(`window.__name = window.__name || ((f) => f); (${probe.toString()})(arguments[0]);`, arg);

// Records long tasks from now on, where the engine reports them; answers whether it does.
const RECORD_LONG_TASKS = `
window.__longTasks = [];
if (!PerformanceObserver.supportedEntryTypes.includes('longtask')) return false;
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) window.__longTasks.push({ start: e.startTime, duration: e.duration });
}).observe({ type: 'longtask', buffered: true });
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

const webDriverKey = (key: string) => (key === 'Space' ? Keys.Space : key === 'Backspace' ? Keys.Backspace : key);

/**
 * One reader's first open of the channel in a new program (new device, empty profile), then the
 * search typed and erased, as in a Chromium round.
 */
export async function measureWindowRound(windows: DesktopWindows, round: WindowRound): Promise<WindowFigures> {
  const win = await windows.open();
  try {
    await win.session.execute('localStorage.setItem("velmio.token", arguments[0]);', round.readerToken);
    await win.reload();
    await win.waitFor({ css: '.pq-badge', hasText: '🔒 End-to-End · ' }, { timeout: 60_000 });
    await round.deviceRegistered();
    await win.click({ role: 'button', within: 'nav.sidebar', hasText: round.names.workspace });
    await win.waitFor({ role: 'button', within: 'nav.sidebar', hasText: `# ${round.names.channel}` });
    const reportsStalls = await win.session.execute<boolean>(RECORD_LONG_TASKS);

    await run(win, round.watchOpen, round.messages);
    await win.click({ role: 'button', within: 'nav.sidebar', hasText: `# ${round.names.channel}` });
    const open = await pollPage<{ clickAt: number; firstRowAt: number; doneAt?: number }>(
      win,
      'return window.__open;',
      (state) => state.doneAt !== undefined,
      180_000,
      250,
    );

    await win.click({ label: 'Search messages locally' });
    await run(win, round.watchKeys, round.expectedRows);
    for (const [i, key] of round.keys.entries()) {
      await win.session.pressKeys([webDriverKey(key)]);
      await pollPage<number>(win, 'return window.__keys.length;', (n) => n > i, 60_000, 5);
    }
    const strokes = await win.session.execute<Stroke[]>('return window.__keys;');
    const stalls = await win.session.execute<Array<{ duration: number }>>('return window.__longTasks;');

    const worst = (f: (s: Stroke) => number) => Math.max(...strokes.map(f));
    return {
      openMs: open.doneAt! - open.clickAt,
      firstRowMs: open.firstRowAt - open.clickAt,
      longestStall: reportsStalls ? stalls.reduce((m, t) => Math.max(m, t.duration), 0) : null,
      worstFrame: worst((s) => s.frame),
      worstWork: worst((s) => s.work),
      worstResult: worst((s) => s.result),
    };
  } finally {
    await win.close();
  }
}

/** The Chromium figures the window's stand beside: medians of the same run's rounds. */
export interface ChromiumFigures {
  openMs: number;
  longestTask: number;
  worstFrame: number;
  worstWork: number;
  worstResult: number;
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? NaN;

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
        `\nWindow round ${i}: open ${f.openMs.toFixed(0)} ms (first row at +${f.firstRowMs.toFixed(0)} ms), ` +
          `worst keystroke to next frame ${f.worstFrame.toFixed(1)} ms, main-thread work ${f.worstWork.toFixed(1)} ms, ` +
          `rows shown ${f.worstResult.toFixed(1)} ms`,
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
  const stalls = figures.map((f) => f.longestStall);
  console.log(
    `\nChromium beside the desktop window (WebKitGTK), medians of ${rounds} rounds each, same server and channel:`,
  );
  console.log(`  ${''.padEnd(56)} ${'Chromium'.padStart(12)}   ${'window'.padStart(12)}   window/Chromium`);
  line(
    'open, click to every message shown decrypted',
    chromium.openMs,
    pick((f) => f.openMs),
    0,
  );
  line(
    'worst search keystroke, key event to next frame',
    chromium.worstFrame,
    pick((f) => f.worstFrame),
    1,
  );
  line(
    'worst search keystroke, main-thread work',
    chromium.worstWork,
    pick((f) => f.worstWork),
    1,
  );
  line(
    'worst search keystroke, until the matching rows show',
    chromium.worstResult,
    pick((f) => f.worstResult),
    1,
  );
  line(
    'longest main-thread task (long tasks the engine reports)',
    chromium.longestTask,
    stalls.some((s) => s === null) ? null : median(stalls as number[]),
    0,
  );
}
