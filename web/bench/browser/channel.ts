// Opening a busy channel in the real browser, against the development server.
//
//   cd web && npx vite build && node --import tsx bench/browser/channel.ts [--rounds=3] [--profile]
//
// Seeds a channel with 2,000 signed group messages from 5 sender devices with real identities
// (counters 0..399 each), sealed by the client's crypto code in this process and posted over
// REST. In each round (3 unless --rounds says otherwise) a reader opens the channel in Chromium, in
// a fresh browser context with a new device and empty caches, and the bench prints:
//   - the time from the click on the channel until every message is shown decrypted (target 1.5 s);
//   - the longest main-thread task meanwhile, from 'longtask' entries (target under 100 ms);
//   - the cost of a keystroke in the search box (target 16 ms): from the key event to the next frame,
//     the main-thread work in that (its handling and that frame's rendering, without the wait for
//     the frame), and the time until the timeline shows exactly the rows matching the new query.
// Then the same rounds open the channel in the desktop window (the program's test build, driven
// through WebKitWebDriver; see bench/browser/windowChannel.ts), and its figures are printed beside
// Chromium's medians: open time, the worst keystroke, and the longest main-thread task where the
// engine reports long tasks (WebKit does not).
// With --profile it builds an unminified copy of the page into a temporary directory, records a
// CPU profile and a trace of both phases (one round) and prints where the main thread spent its
// time, by trace event and by function.
// Not part of any test run.
import { mkdtemp, rm } from 'node:fs/promises';
import { existsSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Browser, CDPSession, Page, Request } from 'playwright-core';
import type { Channel } from '../../wire/records';
import { WEB_DIST, launchChromium } from '../../testing/chromium';
import { windowBesideChromium } from './windowChannel';
import {
  SenderChain,
  restClient,
  seedChannel,
  seedMember,
  shareEpochSecret,
  type Rest,
  type SeededMember,
} from '../../testing/seed';
import { startServerProcess } from './serverProcess';

const MESSAGES = 2000;
const SENDERS = 5;
const TARGET_OPEN_MS = 1500;
const TARGET_LONG_TASK_MS = 100;
const TARGET_KEYSTROKE_MS = 16;
// Typed one key at a time and then erased again: broad matches first, then narrow ones.
const SEARCH_QUERY = 'message 19';
const SEARCH_KEYS: string[] = [...SEARCH_QUERY]
  .map((c) => (c === ' ' ? 'Space' : c))
  .concat(Array(SEARCH_QUERY.length).fill('Backspace'));
/** The query in the box after each key. */
const SEARCH_QUERIES = SEARCH_KEYS.map((_, i) =>
  i < SEARCH_QUERY.length ? SEARCH_QUERY.slice(0, i + 1) : SEARCH_QUERY.slice(0, SEARCH_KEYS.length - 1 - i),
);
const PROFILE = process.argv.includes('--profile');
// Each round opens the channel in a fresh browser context; the median smooths a busy machine.
const ROUNDS = PROFILE
  ? 1
  : Number(process.argv.find((a) => a.startsWith('--rounds='))?.slice('--rounds='.length) ?? 3);

const webRoot = fileURLToPath(new URL('../..', import.meta.url));
const senderName = (i: number) => `Sender ${i + 1}`;
const messageText = (i: number, senderNames: string[]) =>
  `bench message ${i} from ${senderNames[i % senderNames.length]}`;

/** How many seeded messages the timeline's search shows for a query typed into the box. */
function matchingRows(typed: string, senderNames: string[]): number {
  const query = typed.trim().toLowerCase();
  let count = 0;
  for (let i = 0; i < MESSAGES; i++) if (messageText(i, senderNames).toLowerCase().includes(query)) count++;
  return count;
}

interface ProfileNode {
  id: number;
  callFrame: { functionName: string; url: string; lineNumber: number };
}
interface CpuProfile {
  nodes: ProfileNode[];
  samples: number[];
  timeDeltas: number[];
}

async function unminifiedBuild(): Promise<string> {
  const outDir = await mkdtemp(join(tmpdir(), 'velmio-bench-dist-'));
  const { build } = await import('vite');
  await build({
    root: webRoot,
    configFile: join(webRoot, 'vite.config.ts'),
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true, minify: false },
  });
  return outDir;
}

function step(label: string, started: number): void {
  console.log(`  ${label} (${((performance.now() - started) / 1000).toFixed(1)} s)`);
}

/** Self time per function, largest first, each with the start of its source line in the bundle. */
function hotFunctions(profile: CpuProfile, distDir: string | null, limit = 14): string[] {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map<string, { ms: number; url: string; line: number }>();
  let total = 0;
  profile.samples.forEach((nodeId, i) => {
    const ms = (profile.timeDeltas[i] ?? 0) / 1000;
    const frame = byId.get(nodeId)?.callFrame;
    if (!frame || frame.functionName === '(idle)' || frame.functionName === '(program)') return;
    const where = frame.url ? ` ${frame.url.split('/').pop()}:${frame.lineNumber + 1}` : '';
    const key = `${frame.functionName || '(anonymous)'}${where}`;
    const row = self.get(key) ?? { ms: 0, url: frame.url, line: frame.lineNumber };
    row.ms += ms;
    self.set(key, row);
    total += ms;
  });
  const sources = new Map<string, string[]>();
  const snippet = (url: string, line: number) => {
    const file = url.split('/').pop() ?? '';
    if (!distDir || !/\.js$/.test(file)) return '';
    if (!sources.has(file)) {
      const path = join(distDir, 'assets', file);
      sources.set(file, existsSync(path) ? readFileSync(path, 'utf8').split('\n') : []);
    }
    const text = sources.get(file)![line]?.trim() ?? '';
    return text ? `   | ${text.slice(0, 90)}` : '';
  };
  const rows = [...self.entries()].sort((x, y) => y[1].ms - x[1].ms).slice(0, limit);
  return [
    `    busy ${total.toFixed(0)} ms in all; top functions by self time:`,
    ...rows.map(
      ([name, r]) =>
        `    ${r.ms.toFixed(0).padStart(7)} ms  ${((100 * r.ms) / total).toFixed(1).padStart(5)} %  ${name}${snippet(r.url, r.line)}`,
    ),
  ];
}

interface TraceEvent {
  name: string;
  ph: string;
  pid: number;
  tid: number;
  dur?: number;
  args?: { name?: string };
}

// Scheduler frames that only contain the real work.
const CONTAINER_EVENTS = /RunTask|DoWork|ThreadController|Scheduler|MessageLoop|TaskQueue/;

/** Time on the page's main thread by trace event (style, layout, paint, script...), largest first. */
function mainThreadBreakdown(trace: Buffer, limit = 10): string[] {
  const { traceEvents } = JSON.parse(trace.toString('utf8')) as { traceEvents: TraceEvent[] };
  const mains = new Set(
    traceEvents
      .filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain')
      .map((e) => `${e.pid}:${e.tid}`),
  );
  const byName = new Map<string, { ms: number; count: number }>();
  for (const e of traceEvents) {
    if (e.ph !== 'X' || e.dur === undefined || !mains.has(`${e.pid}:${e.tid}`) || CONTAINER_EVENTS.test(e.name))
      continue;
    const row = byName.get(e.name) ?? { ms: 0, count: 0 };
    row.ms += e.dur / 1000;
    row.count++;
    byName.set(e.name, row);
  }
  const rows = [...byName.entries()].sort((x, y) => y[1].ms - x[1].ms).slice(0, limit);
  return [
    '    main-thread trace events (nested events overlap; UpdateLayoutTree is style recalculation):',
    ...rows.map(([name, r]) => `    ${r.ms.toFixed(0).padStart(7)} ms  ${String(r.count).padStart(5)} x  ${name}`),
  ];
}

// Installed before the page's own script: records every long main-thread task of the page's life.
const LONG_TASK_RECORDER = () => {
  const w = window as unknown as { __longTasks: Array<{ start: number; duration: number }> };
  w.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) w.__longTasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });
};

async function longTasksSince(page: Page, from: number, until: number) {
  const tasks = await page.evaluate(
    () => (window as unknown as { __longTasks: Array<{ start: number; duration: number }> }).__longTasks,
  );
  const inWindow = tasks.filter((t) => t.start + t.duration > from && t.start < until);
  return {
    longest: inWindow.reduce((m, t) => Math.max(m, t.duration), 0),
    count: inWindow.length,
    total: inWindow.reduce((s, t) => s + t.duration, 0),
  };
}

/**
 * Runs in the page before the click on the channel: notes the click, the first row and the moment
 * `expected` messages are shown decrypted, in window.__open.
 */
const WATCH_OPEN = (expected: number) => {
  type OpenState = { clickAt?: number; firstRowAt?: number; doneAt?: number; decrypted: number; rows: number };
  const w = window as unknown as { __open: OpenState };
  const state: OpenState = (w.__open = { decrypted: 0, rows: 0 });
  document.addEventListener('click', (e) => (state.clickAt ??= e.timeStamp), { capture: true, once: true });
  const check = () => {
    const bodies = document.querySelectorAll('.timeline .msg-body');
    state.rows = bodies.length;
    if (bodies.length > 0) state.firstRowAt ??= performance.now();
    if (bodies.length < expected) return;
    let decrypted = 0;
    for (const b of bodies) if (b.textContent?.startsWith('bench message ')) decrypted++;
    state.decrypted = decrypted;
    if (decrypted === expected && state.doneAt === undefined) {
      state.doneAt = performance.now();
      observer.disconnect();
    }
  };
  const observer = new MutationObserver(check);
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });
};

async function openChannelAndWait(page: Page, channelName: string) {
  await page.evaluate(WATCH_OPEN, MESSAGES);
  // When the answers the view waits for arrived, and how big they were.
  const answered: Array<Promise<{ path: string; end: number; bytes: number }>> = [];
  const onFinished = (request: Request) => {
    const path = new URL(request.url()).pathname;
    if (!/^\/api\/v1\/(channels\/[^/]+\/(messages|epoch-keys|keys)|ws-ticket)$/.test(path)) return;
    const timing = request.timing();
    answered.push(
      request
        .sizes()
        .then((sizes) => ({ path, end: timing.startTime + timing.responseEnd, bytes: sizes.responseBodySize })),
    );
  };
  page.on('requestfinished', onFinished);
  await page
    .getByRole('navigation', { name: 'Navigation' })
    .getByRole('button')
    .filter({ hasText: `# ${channelName}` })
    .click();
  try {
    await page.waitForFunction(
      () => (window as unknown as { __open: { doneAt?: number } }).__open.doneAt !== undefined,
      undefined,
      {
        timeout: 180_000,
        polling: 500,
      },
    );
  } catch (err) {
    const state = await page.evaluate(() => (window as unknown as { __open: unknown }).__open);
    const sample = await page
      .locator('.timeline .msg-body')
      .evaluateAll((els) => [...new Set(els.map((e) => e.textContent))].slice(0, 5));
    throw new Error(
      `the channel never showed every message decrypted: ${JSON.stringify(state)}; texts seen: ${JSON.stringify(sample)}`,
      {
        cause: err,
      },
    );
  }
  const state = await page.evaluate(
    () => (window as unknown as { __open: { clickAt: number; firstRowAt: number; doneAt: number } }).__open,
  );
  const timeOrigin = await page.evaluate(() => performance.timeOrigin);
  // Page clock of each answer's end, so they line up with the click.
  const requests = (await Promise.all(answered)).map((r) => ({ ...r, end: r.end - timeOrigin }));
  page.off('requestfinished', onFinished);
  return { ...state, requests: requests.filter((r) => r.end >= state.clickAt) };
}

interface Stroke {
  /** Key event until the page's own input handling has finished. */
  handled: number;
  /** Key event until the next frame is painted: what the person waits for the letter. */
  frame: number;
  /** Main-thread work in that: the handling plus the frame's own rendering (not the wait for it). */
  work: number;
  /** Key event until the timeline shows exactly the rows that match the new query. */
  result: number;
}

/**
 * Runs in the page before the keys are typed: for each key (`expected[i]` rows match after key i)
 * notes a Stroke in window.__keys.
 */
const WATCH_KEYS = (expected: number[]) => {
  const w = window as unknown as { __keys: Stroke[] };
  w.__keys = [];
  let typed = 0;
  let pending: { start: number; expected: number } | null = null;
  document.addEventListener('keydown', (e) => (pending = { start: e.timeStamp, expected: expected[typed++]! }), {
    capture: true,
  });
  // Registered on window, so it runs after the page's own input handling has finished.
  window.addEventListener('input', () => {
    const key = pending;
    if (!key) return;
    const stroke: Stroke = { handled: performance.now() - key.start, frame: 0, work: 0, result: 0 };
    let firstFrame = true;
    const onFrame = () => {
      const frameStart = performance.now();
      const shown = document.querySelectorAll('.timeline .msg').length === key.expected;
      // A message posted from a frame callback arrives once that frame has been rendered.
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        const now = performance.now();
        if (firstFrame) {
          firstFrame = false;
          stroke.frame = now - key.start;
          stroke.work = stroke.handled + (now - frameStart);
        }
        if (!shown) return void requestAnimationFrame(onFrame);
        stroke.result = now - key.start;
        w.__keys.push(stroke);
      };
      channel.port2.postMessage(null);
    };
    requestAnimationFrame(onFrame);
  });
};

/** Types the keys one at a time; `expectedRows[i]` is how many rows match after key i. */
async function typeAndMeasure(page: Page, keys: string[], expectedRows: number[]): Promise<Stroke[]> {
  await page.evaluate(WATCH_KEYS, expectedRows);
  for (const [i, key] of keys.entries()) {
    await page.keyboard.press(key);
    await page.waitForFunction((n) => (window as unknown as { __keys: unknown[] }).__keys.length >= n, i + 1, {
      polling: 'raf',
      timeout: 60_000,
    });
  }
  return page.evaluate(() => (window as unknown as { __keys: Stroke[] }).__keys);
}

const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? NaN;
};

const verdict = (value: number, target: number) =>
  value <= target
    ? `within target (${target} ms)`
    : `MISSES target ${target} ms by ${(value - target).toFixed(0)} ms (${(value / target).toFixed(1)}x)`;

interface RoundResult {
  openMs: number;
  longestTask: number;
  worstFrame: number;
  worstWork: number;
  worstResult: number;
}

/**
 * One reader's first open of the channel in a fresh browser context (new device, empty caches),
 * then a search typed and erased; prints the round's figures.
 */
async function measureRound(
  round: number,
  browser: Browser,
  server: { url: string },
  seeded: {
    rest: Rest;
    creator: SeededMember;
    readerToken: string;
    names: { workspace: string; channel: string };
    channel: Channel;
    secret: Uint8Array;
    senderNames: string[];
  },
  profileDist: string | null,
): Promise<RoundResult> {
  const { rest, creator, names, channel } = seeded;
  const context = await browser.newContext({ baseURL: server.url, viewport: { width: 1280, height: 800 } });
  try {
    // tsx keeps function names with a helper that the page lacks; the functions this file hands
    // to the page may carry calls to it.
    await context.addInitScript('window.__name = (f) => f;');
    await context.addInitScript(LONG_TASK_RECORDER);
    const page = await context.newPage();
    await page.goto('/');
    await page.evaluate((t) => localStorage.setItem('velmio.token', t), seeded.readerToken);
    await page.reload();
    await page
      .locator('.pq-badge')
      .filter({ hasText: /^🔒 End-to-End · / })
      .waitFor({ timeout: 60_000 });
    // The reader's new device gets its copy of the key, as after the creator re-shares it.
    await shareEpochSecret(rest, creator, channel.id, channel.current_epoch, seeded.secret);
    const sidebar = page.getByRole('navigation', { name: 'Navigation' });
    await sidebar.getByRole('button').filter({ hasText: names.workspace }).click();
    await sidebar
      .getByRole('button')
      .filter({ hasText: `# ${names.channel}` })
      .waitFor();

    let cdp: CDPSession | null = null;
    const profileLines: string[] = [];
    const TRACE_CATEGORIES = ['devtools.timeline', 'v8.execute', 'disabled-by-default-devtools.timeline'];
    const startProfiling = async () => {
      if (!profileDist) return;
      cdp ??= await context.newCDPSession(page);
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
      await cdp.send('Profiler.start');
      await browser.startTracing(page, { categories: TRACE_CATEGORIES });
    };
    const stopProfiling = async (phase: string) => {
      if (!cdp) return;
      const { profile } = (await cdp.send('Profiler.stop')) as unknown as { profile: CpuProfile };
      const trace = await browser.stopTracing();
      profileLines.push(
        `  main thread while ${phase}:`,
        ...mainThreadBreakdown(trace),
        ...hotFunctions(profile, profileDist),
      );
    };

    console.log(
      `\nRound ${round}: ${MESSAGES} group messages from ${SENDERS} senders, counters up to ${MESSAGES / SENDERS - 1}`,
    );
    await startProfiling();
    const open = await openChannelAndWait(page, names.channel);
    await stopProfiling('opening');
    const openTasks = await longTasksSince(page, open.clickAt, open.doneAt);

    await page.getByLabel('Search messages locally', { exact: true }).click();
    await startProfiling();
    const searchFrom = await page.evaluate(() => performance.now());
    const keys = SEARCH_KEYS;
    const strokes = await typeAndMeasure(
      page,
      keys,
      SEARCH_QUERIES.map((q) => matchingRows(q, seeded.senderNames)),
    );
    const searchUntil = await page.evaluate(() => performance.now());
    await stopProfiling('searching');
    const searchTasks = await longTasksSince(page, searchFrom, searchUntil);

    const openMs = open.doneAt - open.clickAt;
    const pick = (f: (s: Stroke) => number) => strokes.map(f);
    const summary = (values: number[]) =>
      `median ${percentile(values, 50).toFixed(1)} ms, p90 ${percentile(values, 90).toFixed(1)} ms, worst ${Math.max(...values).toFixed(1)} ms`;
    console.log(
      `  open, click to every message shown decrypted: ${openMs.toFixed(0)} ms — ${verdict(openMs, TARGET_OPEN_MS)}`,
    );
    for (const r of open.requests) {
      const what = r.path.replace(/^\/api\/v1\/channels\/[^/]+\//, '').replace(/^\/api\/v1\//, '');
      console.log(
        `    ${what} answered at +${(r.end - open.clickAt).toFixed(0)} ms (${(r.bytes / 1e6).toFixed(2)} MB)`,
      );
    }
    console.log(`    first row on screen at +${(open.firstRowAt - open.clickAt).toFixed(0)} ms`);
    const longestTask = Math.max(openTasks.longest, searchTasks.longest);
    console.log(
      `  longest main-thread task: ${longestTask.toFixed(0)} ms — ${verdict(longestTask, TARGET_LONG_TASK_MS)}` +
        `\n    while opening: ${openTasks.count} long tasks, ${openTasks.total.toFixed(0)} ms in all, longest ${openTasks.longest.toFixed(0)} ms` +
        `\n    while searching: ${searchTasks.count} long tasks, ${searchTasks.total.toFixed(0)} ms in all, longest ${searchTasks.longest.toFixed(0)} ms`,
    );
    const worstFrame = Math.max(...pick((k) => k.frame));
    const worstWork = Math.max(...pick((k) => k.work));
    console.log(
      `  search keystroke (${strokes.length} keys typing and erasing "${SEARCH_QUERY}"):` +
        `\n    key event to next frame: ${summary(pick((k) => k.frame))} — ${verdict(worstFrame, TARGET_KEYSTROKE_MS)}` +
        `\n    main-thread work in it (handling + rendering that frame): ${summary(pick((k) => k.work))} — ${verdict(worstWork, TARGET_KEYSTROKE_MS)}` +
        `\n    of which the key's handling: ${summary(pick((k) => k.handled))}` +
        `\n    key event until the timeline shows exactly the matching rows: ${summary(pick((k) => k.result))}` +
        `\n    per key (next frame / rows shown): ${keys.map((k, i) => `${k === 'Backspace' ? '⌫' : k === 'Space' ? '␣' : k} ${strokes[i]!.frame.toFixed(0)}/${strokes[i]!.result.toFixed(0)}`).join(', ')}`,
    );
    if (profileLines.length > 0) console.log(profileLines.join('\n'));
    return { openMs, longestTask, worstFrame, worstWork, worstResult: Math.max(...pick((k) => k.result)) };
  } finally {
    await context.close();
  }
}

async function main() {
  const started = performance.now();
  let webDist = WEB_DIST;
  let tempDist: string | null = null;
  if (PROFILE) {
    tempDist = webDist = await unminifiedBuild();
    step('unminified build for profiling (its figures run slower than the plain ones)', started);
  } else if (!existsSync(join(WEB_DIST, 'index.html'))) {
    throw new Error(`no web build in ${WEB_DIST}: run "npx vite build" in web/ first`);
  }

  const server = await startServerProcess(webDist);
  const browser = await launchChromium();
  try {
    const rest = restClient(server.url);
    const stamp = Date.now().toString(36);
    const senders = await Promise.all(
      Array.from({ length: SENDERS }, (_, i) => seedMember(rest, `sender${i + 1}.${stamp}@velmio.test`, senderName(i))),
    );
    const readerEmail = `reader.${stamp}@velmio.test`;
    const reader = await rest<{ token: string }>('POST', '/auth/register', {
      email: readerEmail,
      display_name: 'Reader',
      password: 'bench reader password',
    });
    const names = { workspace: `bench-${stamp}`, channel: `busy-${stamp}` };
    const [creator, ...others] = senders;
    const { channel } = await seedChannel(rest, creator!, names, [...others.map((s) => s.user.email), readerEmail]);
    const { secret } = await shareEpochSecret(rest, creator!, channel.id, channel.current_epoch);
    step(`${SENDERS} sender devices and a reader registered, channel made, key shared`, started);

    const senderNames = senders.map((s) => s.user.display_name);
    const chains = senders.map((s) => new SenderChain(s, channel.id, channel.current_epoch, secret));
    // Sealed and posted one by one: a long stretch of signing would block this process's event
    // loop, and with it the in-process server's connection handling.
    let highestCounter = 0;
    for (let i = 0; i < MESSAGES; i++) {
      const message = await chains[i % SENDERS]!.post(rest, messageText(i, senderNames));
      highestCounter = Math.max(highestCounter, message.counter);
    }
    step(`${MESSAGES} messages sealed, signed and posted (highest counter ${highestCounter})`, started);

    const seeded = { rest, creator: creator!, readerToken: reader.token, names, channel, secret, senderNames };
    const results: RoundResult[] = [];
    for (let round = 1; round <= ROUNDS; round++) {
      results.push(await measureRound(round, browser, server, seeded, tempDist));
    }
    if (results.length > 1) {
      const median = (values: number[]) => percentile(values, 50);
      const open = median(results.map((r) => r.openMs));
      const task = median(results.map((r) => r.longestTask));
      const frame = median(results.map((r) => r.worstFrame));
      const work = median(results.map((r) => r.worstWork));
      const result = median(results.map((r) => r.worstResult));
      console.log(`\nMedian of ${results.length} rounds:`);
      console.log(`  open ${open.toFixed(0)} ms — ${verdict(open, TARGET_OPEN_MS)}`);
      console.log(`  longest main-thread task ${task.toFixed(0)} ms — ${verdict(task, TARGET_LONG_TASK_MS)}`);
      console.log(
        `  worst search keystroke, to next frame ${frame.toFixed(1)} ms — ${verdict(frame, TARGET_KEYSTROKE_MS)}`,
      );
      console.log(
        `  worst search keystroke, main-thread work ${work.toFixed(1)} ms — ${verdict(work, TARGET_KEYSTROKE_MS)}`,
      );
      console.log(`  worst search keystroke, until the matching rows are shown ${result.toFixed(1)} ms`);
    }
    if (!PROFILE) {
      const median = (values: number[]) => percentile(values, 50);
      await windowBesideChromium(
        server.url,
        ROUNDS,
        {
          readerToken: reader.token,
          names,
          messages: MESSAGES,
          deviceRegistered: async () => {
            await shareEpochSecret(rest, creator!, channel.id, channel.current_epoch, secret);
          },
          watchOpen: WATCH_OPEN,
          watchKeys: WATCH_KEYS,
          keys: SEARCH_KEYS,
          expectedRows: SEARCH_QUERIES.map((q) => matchingRows(q, senderNames)),
        },
        {
          openMs: median(results.map((r) => r.openMs)),
          longestTask: median(results.map((r) => r.longestTask)),
          worstFrame: median(results.map((r) => r.worstFrame)),
          worstWork: median(results.map((r) => r.worstWork)),
          worstResult: median(results.map((r) => r.worstResult)),
        },
      );
    }
  } finally {
    await browser.close();
    server.close();
    if (tempDist) await rm(tempDist, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
