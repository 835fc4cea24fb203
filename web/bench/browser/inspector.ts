// The channel inspector's safety numbers in the real browser, against the development server.
//
//   cd web && node --import tsx bench/browser/inspector.ts [--rounds=3]
//
// Builds the page into a temporary directory with React's profiling build, which records how long
// each component takes to render (as React's developer tools read it), and seeds a channel whose
// other members have 20 devices between them. In each round (3 unless --rounds says otherwise) a
// reader opens the channel in a fresh browser context (a new device, nothing computed yet), and
// the bench prints:
//   - the time from the click on the channel until the painted frame that shows all 20 numbers;
//   - the longest main-thread task and the longest animation frame meanwhile (target: no task
//     over 50 ms);
//   - what each of 20 later redraws of the workspace (a key typed into the new-channel field) costs
//     the inspector, beside what the whole redraw costs (target under 1 ms).
// The anchor, measured in this process in the same run: the 20 numbers computed one after another,
// which is what every redraw would cost if each number were computed as the inspector is drawn.
// Not part of any test run.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import type { Browser, Page } from 'playwright-core';
import { safetyNumber } from '../../crypto/safetyNumber';
import { launchChromium } from '../../testing/chromium';
import { restClient, seedChannel, seedMember, type SeededMember } from '../../testing/seed';
import { startServerProcess } from './serverProcess';

const OTHER_DEVICES = 20;
const REDRAWS = 20;
const TARGET_TASK_MS = 50;
const TARGET_REDRAW_MS = 1;
const ROUNDS = Number(process.argv.find((a) => a.startsWith('--rounds='))?.slice('--rounds='.length) ?? 3);

const webRoot = fileURLToPath(new URL('../..', import.meta.url));

/** The page with React's profiling build in place of its production build, unminified so component names stay. */
async function profilingBuild(): Promise<string> {
  const outDir = await mkdtemp(join(tmpdir(), 'velmio-bench-inspector-'));
  const { build } = await import('vite');
  await build({
    root: webRoot,
    configFile: join(webRoot, 'vite.config.ts'),
    logLevel: 'warn',
    resolve: { alias: [{ find: /^react-dom$/, replacement: 'react-dom/profiling' }] },
    build: { outDir, emptyOutDir: true, minify: false },
  });
  return outDir;
}

type Window_ = typeof window & Record<string, unknown>;

/**
 * Installed before the page's own script: records long tasks and long animation frames, and
 * stands in for React's developer tools so that, while `__recordCommits` is set, every commit's
 * render time is noted: the whole tree's and the inspector's.
 */
const PAGE_PROBES = () => {
  const w = window as Window_;
  const longTasks: Array<{ start: number; duration: number }> = [];
  const longFrames: Array<{ start: number; duration: number }> = [];
  const commits: Array<{ root: number; inspector: number | null }> = [];
  Object.assign(w, { __longTasks: longTasks, __longFrames: longFrames, __commits: commits, __recordCommits: false });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) longTasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) longFrames.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'long-animation-frame', buffered: true });

  interface Fiber {
    type: unknown;
    child: Fiber | null;
    sibling: Fiber | null;
    actualDuration?: number;
  }
  const renderers = new Map<number, unknown>();
  w.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers,
    inject(renderer: unknown) {
      renderers.set(renderers.size + 1, renderer);
      return renderers.size;
    },
    checkDCE() {},
    onScheduleFiberRoot() {},
    onPostCommitFiberRoot() {},
    onCommitFiberUnmount() {},
    onCommitFiberRoot(_id: number, root: { current: Fiber }) {
      if (!w.__recordCommits) return;
      let inspector: Fiber | null = null;
      const stack: Fiber[] = [root.current];
      while (stack.length > 0 && !inspector) {
        const fiber = stack.pop()!;
        if (typeof fiber.type === 'function' && fiber.type.name === 'ChannelInspector') inspector = fiber;
        if (fiber.sibling) stack.push(fiber.sibling);
        if (fiber.child) stack.push(fiber.child);
      }
      commits.push({ root: root.current.actualDuration ?? NaN, inspector: inspector?.actualDuration ?? null });
    },
  };
};

/** Opens the channel and waits for the painted frame that shows every number; times on the page's clock. */
async function openAndWaitForNumbers(page: Page, channelName: string): Promise<{ clickAt: number; shownAt: number }> {
  await page.evaluate((expected) => {
    const w = window as Window_;
    const state: { clickAt?: number; shownAt?: number } = {};
    w.__numbers = state;
    document.addEventListener('click', (e) => (state.clickAt ??= e.timeStamp), { capture: true, once: true });
    const observer = new MutationObserver(() => {
      const shown = [...document.querySelectorAll('.inspector .safety code.sn')].filter((el) =>
        /^(\d{5} ){11}\d{5}$/.test(el.textContent ?? ''),
      );
      if (shown.length < expected) return;
      observer.disconnect();
      // A message posted from a frame callback arrives once that frame has been rendered.
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => (state.shownAt = performance.now());
        channel.port2.postMessage(null);
      });
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  }, OTHER_DEVICES);
  await page
    .getByRole('navigation', { name: 'Navigation' })
    .getByRole('button')
    .filter({ hasText: `# ${channelName}` })
    .click();
  await page.waitForFunction(() => (window as Window_ & { __numbers: { shownAt?: number } }).__numbers.shownAt, null, {
    timeout: 120_000,
    polling: 100,
  });
  return page.evaluate(() => (window as Window_ & { __numbers: { clickAt: number; shownAt: number } }).__numbers);
}

async function longestBetween(page: Page, name: '__longTasks' | '__longFrames', from: number, until: number) {
  const entries = await page.evaluate(
    (n) => (window as Window_)[n] as Array<{ start: number; duration: number }>,
    name,
  );
  const inWindow = entries.filter((e) => e.start + e.duration > from && e.start < until);
  return { longest: inWindow.reduce((m, e) => Math.max(m, e.duration), 0), count: inWindow.length };
}

/** Keys typed into the new-channel field, each a redraw of the whole workspace; the field is emptied after. */
async function measureRedraws(page: Page): Promise<Array<{ root: number; inspector: number | null }>> {
  const field = page.getByLabel('New channel name', { exact: true });
  await field.click();
  await page.evaluate(() => ((window as Window_).__recordCommits = true));
  for (let i = 0; i < REDRAWS; i++) {
    await page.keyboard.press(String.fromCharCode(97 + (i % 26)));
    await page.waitForFunction((n) => ((window as Window_).__commits as unknown[]).length >= n, i + 1, {
      polling: 'raf',
    });
  }
  await page.evaluate(() => ((window as Window_).__recordCommits = false));
  await field.fill('');
  return page.evaluate(() => (window as Window_).__commits as Array<{ root: number; inspector: number | null }>);
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? NaN;
const ms = (value: number) => `${value.toFixed(value < 10 ? 2 : 0)} ms`;
const verdict = (value: number, target: number, below = false) =>
  (below ? value < target : value <= target) ? `within target (${target} ms)` : `MISSES target ${target} ms`;

export interface InspectorRound {
  shownMs: number;
  longestTask: number;
  longestFrame: number;
  redrawInspector: number;
  redrawWhole: number;
}

/** One reader's first view of the channel's numbers in a fresh context, then the redraws; prints the round. */
export async function measureInspectorRound(
  browser: Browser,
  serverUrl: string,
  readerToken: string,
  names: { workspace: string; channel: string },
): Promise<InspectorRound> {
  const context = await browser.newContext({ baseURL: serverUrl, viewport: { width: 1280, height: 800 } });
  try {
    // tsx keeps function names with a helper that the page lacks.
    await context.addInitScript('window.__name = (f) => f;');
    await context.addInitScript(PAGE_PROBES);
    const page = await context.newPage();
    await page.goto('/');
    await page.evaluate((t) => localStorage.setItem('velmio.token', t), readerToken);
    await page.reload();
    await page
      .locator('.pq-badge')
      .filter({ hasText: /^🔒 End-to-End · / })
      .waitFor({ timeout: 60_000 });
    const sidebar = page.getByRole('navigation', { name: 'Navigation' });
    await sidebar.getByRole('button').filter({ hasText: names.workspace }).click();
    await sidebar
      .getByRole('button')
      .filter({ hasText: `# ${names.channel}` })
      .waitFor();

    const { clickAt, shownAt } = await openAndWaitForNumbers(page, names.channel);
    const tasks = await longestBetween(page, '__longTasks', clickAt, shownAt);
    const frames = await longestBetween(page, '__longFrames', clickAt, shownAt);
    const commits = await measureRedraws(page);
    const inspector = commits.map((c) => c.inspector ?? NaN);
    const whole = commits.map((c) => c.root);
    const round: InspectorRound = {
      shownMs: shownAt - clickAt,
      longestTask: tasks.longest,
      longestFrame: frames.longest,
      redrawInspector: median(inspector),
      redrawWhole: median(whole),
    };
    console.log(`  click to all ${OTHER_DEVICES} numbers painted: ${ms(round.shownMs)}`);
    console.log(
      `  meanwhile: ${tasks.count} tasks over 50 ms (longest ${ms(tasks.longest)}) — ${verdict(tasks.longest, TARGET_TASK_MS)}; ` +
        `${frames.count} frames over 50 ms (longest ${ms(frames.longest)})`,
    );
    console.log(
      `  ${commits.length} later redraws: the inspector renders in median ${ms(round.redrawInspector)}, worst ${ms(Math.max(...inspector))} — ` +
        `${verdict(Math.max(...inspector), TARGET_REDRAW_MS, true)}; the whole workspace in median ${ms(round.redrawWhole)}`,
    );
    return round;
  } finally {
    await context.close();
  }
}

/** The anchor: the numbers of every device computed one after another on one thread, as a redraw would. */
function serialNumbers(reader: SeededMember, others: SeededMember[]): number {
  const { keys } = reader;
  const run = () => {
    for (const other of others) {
      safetyNumber(
        keys.kemPublicKey,
        keys.sigPublicKey,
        reader.user.id,
        other.keys.kemPublicKey,
        other.keys.sigPublicKey,
        other.user.id,
      );
    }
  };
  run();
  const times: number[] = [];
  for (let i = 0; i < 5; i++) {
    const start = performance.now();
    run();
    times.push(performance.now() - start);
  }
  return median(times);
}

async function main() {
  const started = performance.now();
  const dist = await profilingBuild();
  console.log(`Channel inspector, ${OTHER_DEVICES} devices of other members (profiling build of the page)`);
  const server = await startServerProcess(dist);
  const browser = await launchChromium();
  try {
    const rest = restClient(server.url);
    const stamp = Date.now().toString(36);
    const others = await Promise.all(
      Array.from({ length: OTHER_DEVICES }, (_, i) => seedMember(rest, `member${i + 1}.${stamp}@velmio.test`, `M${i}`)),
    );
    const readerEmail = `reader.${stamp}@velmio.test`;
    const reader = await rest<{ token: string }>('POST', '/auth/register', {
      email: readerEmail,
      display_name: 'Reader',
      password: 'bench reader password',
    });
    const names = { workspace: `bench-${stamp}`, channel: `devices-${stamp}` };
    const [creator, ...rest_] = others;
    await seedChannel(rest, creator!, names, [...rest_.map((m) => m.user.email), readerEmail]);
    // A stand-in for the reader's device keys, of the same profile, for the anchor.
    const anchorReader = await seedMember(rest, `anchor.${stamp}@velmio.test`, 'Anchor');
    console.log(`  seeded in ${((performance.now() - started) / 1000).toFixed(1)} s`);

    const rounds: InspectorRound[] = [];
    for (let round = 1; round <= ROUNDS; round++) {
      console.log(`\nRound ${round}:`);
      rounds.push(await measureInspectorRound(browser, server.url, reader.token, names));
    }
    const anchor = serialNumbers(anchorReader, others);
    const redraw = median(rounds.map((r) => r.redrawInspector));
    console.log(`\nMedian of ${rounds.length} rounds:`);
    console.log(`  click to all numbers painted ${ms(median(rounds.map((r) => r.shownMs)))}`);
    const task = median(rounds.map((r) => r.longestTask));
    console.log(`  longest main-thread task ${ms(task)} — ${verdict(task, TARGET_TASK_MS)}`);
    console.log(`  longest animation frame ${ms(median(rounds.map((r) => r.longestFrame)))}`);
    console.log(
      `  a later redraw costs the inspector ${ms(redraw)} — ${verdict(redraw, TARGET_REDRAW_MS, true)} ` +
        `(the whole workspace redraw: ${ms(median(rounds.map((r) => r.redrawWhole)))})`,
    );
    console.log(
      `  anchor: the ${OTHER_DEVICES} numbers computed one after another in this process: ${ms(anchor)} ` +
        `(${(anchor / redraw).toFixed(0)}x the inspector's redraw)`,
    );
  } finally {
    await browser.close();
    server.close();
    await rm(dist, { recursive: true, force: true });
  }
}

// Run as a script; imported, it only lends its round.
if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  main().catch((err) => {
    console.error(err);
    process.exitCode = 1;
  });
}
