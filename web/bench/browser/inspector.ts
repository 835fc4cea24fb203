// The channel inspector's safety numbers in the real browser, against the development server.
//
//   cd web && node --import tsx bench/browser/inspector.ts [--rounds=3] [--profile]
//
// Builds the page into a temporary directory with React's profiling build, which records how long
// each component takes to render (as React's developer tools read it), and seeds a channel whose
// other members have 20 devices between them. In each round (3 unless --rounds says otherwise) a
// reader opens the channel in a fresh browser context (a new device, nothing computed yet), and
// the bench prints:
//   - the time from the click on the channel until the painted frame that shows all 20 numbers;
//   - the long main-thread tasks and animation frames meanwhile (target: no task over 50 ms), apart
//     from the click's own task, in which the channel view is first drawn (printed beside it);
//   - what each of 20 later redraws of the workspace (a key typed into the new-channel field) costs
//     the inspector, beside what the whole redraw costs (target under 1 ms).
// With --profile it also prints where the page's main thread spent its time until the numbers
// showed. The anchor, measured in this process in the same run: the 20 numbers computed one after
// another, which is what every redraw would cost if each number were computed as the inspector is
// drawn.
// Not part of any test run.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import type { Browser, Page } from 'playwright-core';
import { safetyNumber } from '../../crypto/safetyNumber';
import { launchChromium } from '../../testing/chromium';
import { restClient, seedChannel, seedMember, type SeededMember } from '../../testing/seed';
import { channelButton, signedInPage } from './benchPage';
import { startServerProcess } from './serverProcess';

const OTHER_DEVICES = 20;
const REDRAWS = 20;
const TARGET_TASK_MS = 50;
const TARGET_REDRAW_MS = 1;
const PROFILE = process.argv.includes('--profile');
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

/** One React commit: when, and the render time of the whole tree and of the inspector (null: not shown). */
interface Commit {
  at: number;
  root: number;
  inspector: number | null;
}

/** A long task or animation frame; a frame names its longest scripts. */
interface Entry {
  start: number;
  duration: number;
  scripts?: string[];
}

/**
 * Installed before the page's own script: records long tasks and long animation frames, and
 * stands in for React's developer tools so that every commit's render time is noted: the whole
 * tree's and the inspector's.
 */
const PAGE_PROBES = () => {
  const w = window as Window_;
  const longTasks: Entry[] = [];
  const longFrames: Entry[] = [];
  const commits: Commit[] = [];
  Object.assign(w, { __longTasks: longTasks, __longFrames: longFrames, __commits: commits });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) longTasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      const scripts = ((e as unknown as { scripts?: unknown[] }).scripts ?? [])
        .map((x) => x as { duration: number; invoker: string; sourceURL: string; sourceFunctionName: string })
        .sort((a, b) => b.duration - a.duration)
        .slice(0, 3)
        .map((x) => `${x.duration.toFixed(0)} ms ${x.invoker} ${x.sourceFunctionName}@${x.sourceURL.split('/').pop()}`);
      longFrames.push({ start: e.startTime, duration: e.duration, scripts });
    }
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
      let inspector: Fiber | null = null;
      const stack: Fiber[] = [root.current];
      while (stack.length > 0 && !inspector) {
        const fiber = stack.pop()!;
        if (typeof fiber.type === 'function' && fiber.type.name === 'ChannelInspector') inspector = fiber;
        if (fiber.sibling) stack.push(fiber.sibling);
        if (fiber.child) stack.push(fiber.child);
      }
      commits.push({
        at: performance.now(),
        root: root.current.actualDuration ?? NaN,
        inspector: inspector?.actualDuration ?? null,
      });
    },
  };
};

/** On the page's clock: the click's event time, when its handling began, and the frame that showed every number. */
interface OpenTimes {
  clickAt: number;
  handledAt: number;
  shownAt: number;
}

/** Opens the channel and waits for the painted frame that shows every number. */
async function openAndWaitForNumbers(page: Page, channelName: string): Promise<OpenTimes> {
  await page.evaluate((expected) => {
    const w = window as Window_;
    const state: Partial<OpenTimes> = {};
    w.__numbers = state;
    document.addEventListener(
      'click',
      (e) => {
        state.clickAt = e.timeStamp;
        state.handledAt = performance.now();
      },
      { capture: true, once: true },
    );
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
  await page.waitForFunction(() => (window as Window_ & { __numbers: Partial<OpenTimes> }).__numbers.shownAt, null, {
    timeout: 120_000,
    polling: 100,
  });
  return page.evaluate(() => (window as Window_ & { __numbers: OpenTimes }).__numbers);
}

/**
 * The long tasks or frames from the click to the numbers on screen: the click's own, in which the
 * channel view is first drawn, and the longest of those after it, while the numbers came in.
 */
async function longEntries(page: Page, name: '__longTasks' | '__longFrames', open: OpenTimes) {
  const entries = await page.evaluate((n) => (window as Window_)[n] as Entry[], name);
  const inWindow = entries.filter((e) => e.start + e.duration > open.clickAt && e.start < open.shownAt);
  const isClick = (e: Entry) => e.start <= open.handledAt && open.handledAt <= e.start + e.duration;
  const longest = (list: Entry[]) => list.reduce<Entry | null>((m, e) => (m && m.duration >= e.duration ? m : e), null);
  const click = longest(inWindow.filter(isClick));
  const after = inWindow.filter((e) => !isClick(e));
  return {
    click: click?.duration ?? 0,
    clickScripts: click?.scripts ?? [],
    afterCount: after.length,
    after: longest(after)?.duration ?? 0,
    afterScripts: longest(after)?.scripts ?? [],
  };
}

async function commitsSince(page: Page, from: number): Promise<Commit[]> {
  const all = await page.evaluate(() => (window as Window_).__commits as Commit[]);
  return all.filter((c) => c.at >= from);
}

/** Keys typed into the new-channel field, each a redraw of the whole workspace; the field is emptied after. */
async function measureRedraws(page: Page): Promise<Commit[]> {
  const field = page.getByLabel('New channel name', { exact: true });
  await field.click();
  const from = await page.evaluate(() => performance.now());
  for (let i = 0; i < REDRAWS; i++) {
    await page.keyboard.press(String.fromCharCode(97 + (i % 26)));
    await page.waitForFunction(
      ([since, n]) => ((window as Window_).__commits as Commit[]).filter((c) => c.at >= since!).length >= n!,
      [from, i + 1],
      { polling: 'raf' },
    );
  }
  const commits = (await commitsSince(page, from)).slice(0, REDRAWS);
  await field.fill('');
  return commits;
}

interface CpuProfile {
  nodes: Array<{ id: number; callFrame: { functionName: string; url: string; lineNumber: number } }>;
  samples: number[];
  timeDeltas: number[];
}

/** Self time per function, largest first. */
function hotFunctions(profile: CpuProfile, limit = 15): string[] {
  const byId = new Map(profile.nodes.map((n) => [n.id, n.callFrame]));
  const self = new Map<string, number>();
  profile.samples.forEach((id, i) => {
    const frame = byId.get(id);
    if (!frame || frame.functionName === '(idle)' || frame.functionName === '(program)') return;
    const key = `${frame.functionName || '(anonymous)'} ${frame.url.split('/').pop()}:${frame.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
  });
  const rows = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, limit);
  return [
    '  main thread from the click to the numbers, by self time:',
    ...rows.map(([name, t]) => `    ${t.toFixed(1).padStart(7)} ms  ${name}`),
  ];
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? NaN;
const ms = (value: number) => `${value.toFixed(value < 10 ? 2 : 0)} ms`;
const verdict = (value: number, target: number, below = false) =>
  (below ? value < target : value <= target) ? `within target (${target} ms)` : `MISSES target ${target} ms`;

export interface InspectorRound {
  shownMs: number;
  /** The longest task after the click's own, while the numbers came in (0: none over 50 ms). */
  longestTask: number;
  clickTask: number;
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
  const { context, page } = await signedInPage(browser, serverUrl, readerToken, [PAGE_PROBES]);
  try {
    await (await channelButton(page, names)).waitFor();

    const cdp = PROFILE ? await context.newCDPSession(page) : null;
    if (cdp) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
      await cdp.send('Profiler.start');
    }
    const open = await openAndWaitForNumbers(page, names.channel);
    const profileLines = cdp
      ? hotFunctions(((await cdp.send('Profiler.stop')) as unknown as { profile: CpuProfile }).profile)
      : [];
    const tasks = await longEntries(page, '__longTasks', open);
    const frames = await longEntries(page, '__longFrames', open);
    const opening = (await commitsSince(page, open.handledAt)).filter((c) => c.at <= open.shownAt);
    const renders = opening.map((c) => c.inspector ?? 0);
    const redraws = await measureRedraws(page);
    const inspector = redraws.map((c) => c.inspector ?? NaN);
    const round: InspectorRound = {
      shownMs: open.shownAt - open.clickAt,
      longestTask: tasks.after,
      clickTask: tasks.click,
      redrawInspector: median(inspector),
      redrawWhole: median(redraws.map((c) => c.root)),
    };

    console.log(`  click to all ${OTHER_DEVICES} numbers painted: ${ms(round.shownMs)}`);
    console.log(
      `  after the click's task: ${tasks.afterCount} tasks over 50 ms (longest ${ms(tasks.after)}) — ` +
        `${verdict(tasks.after, TARGET_TASK_MS)}; ${frames.afterCount} frames over 50 ms (longest ${ms(frames.after)})`,
    );
    if (frames.afterScripts.length > 0)
      console.log(`    the longest frame's scripts: ${frames.afterScripts.join('; ')}`);
    console.log(
      `    the inspector rendered ${renders.length} times meanwhile (the first in the click's task), ` +
        `the longest in ${ms(Math.max(0, ...renders))}, ${ms(renders.reduce((a, b) => a + b, 0))} in all`,
    );
    console.log(
      `  the click's own task, which first draws the channel view: ${ms(tasks.click)}` +
        (frames.clickScripts.length > 0 ? ` (its frame's longest scripts: ${frames.clickScripts.join('; ')})` : ''),
    );
    if (opening[0]) {
      console.log(
        `    its render: ${ms(opening[0].root)} for the whole workspace, of which the inspector ${ms(opening[0].inspector ?? 0)}`,
      );
    }
    console.log(
      `  ${redraws.length} later redraws: the inspector renders in median ${ms(round.redrawInspector)}, ` +
        `worst ${ms(Math.max(...inspector))} — ${verdict(round.redrawInspector, TARGET_REDRAW_MS, true)}; ` +
        `the whole workspace in median ${ms(round.redrawWhole)}`,
    );
    if (profileLines.length > 0) console.log(profileLines.join('\n'));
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
    const [creator, ...members] = others;
    await seedChannel(rest, creator!, names, [...members.map((m) => m.user.email), readerEmail]);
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
    const task = median(rounds.map((r) => r.longestTask));
    console.log(`\nMedian of ${rounds.length} rounds:`);
    console.log(`  click to all numbers painted ${ms(median(rounds.map((r) => r.shownMs)))}`);
    console.log(`  longest main-thread task after the click's: ${ms(task)} — ${verdict(task, TARGET_TASK_MS)}`);
    console.log(`  the click's own task: ${ms(median(rounds.map((r) => r.clickTask)))}`);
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
