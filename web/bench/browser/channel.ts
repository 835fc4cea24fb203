// Opening and searching a busy channel in the real browser, against the development server, each
// figure beside an anchor measured in the same run.
//
//   cd web && npx vite build && node --import tsx bench/browser/channel.ts [--rounds=5]
//       [--messages=2000] [--dist=DIR ...] [--no-pinned] [--no-window] [--frames] [--profile]
//
// Seeds a channel with 2,000 signed group messages (or as many as --messages says) from 5 sender
// devices with real identities (counters 0..399 each, STRONG), sealed by the client's crypto code
// in this process and posted over REST. Each round (5 unless --rounds says otherwise) a reader
// opens the channel in Chromium, in a fresh browser context with a new device and empty caches,
// then types a search and erases it, then the same keys in the composer. Figures, each the median
// of the rounds:
//   - open: click until the painted frame showing the finished timeline (every message decrypted,
//     the oldest on top, as nothing scrolls it); first rows: the first painted frame whose rows on
//     screen are all decrypted; the CPU time of all browser processes meanwhile (but the browser's
//     own window, see rawChromium.ts); long animation frames (over 50 ms, from the Long Animation
//     Frames API). Anchor: a plain serial loop over the same records in a page of the same
//     browser (the history already fetched), opening one message after another with the
//     platform's signature check (bench/browser/anchorLoop.ts). The open and the loop run in a
//     second Chromium driven over its bare DevTools pipe (rawChromium.ts): Playwright's network
//     instrumentation costs a page that reads a 15 MB answer long tasks that no user's page has.
//   - the same open with Chromium pinned to two CPUs (taskset -c 0,1), against the same anchor.
//   - search: for each key, from the key event until the painted frame that shows the rows the
//     query keeps, and the page's main-thread work (CPU time of its tasks) until then. Anchor:
//     the same keys typed into the composer, until the frame showing the letter.
// With several --dist directories (web builds, e.g. before and after a change) each gets its own
// server and channel, the rounds alternate between them so that the machine's drift touches all
// alike, and the medians are printed side by side. Then the first build's channel is opened in
// the desktop window (the program's test build, driven through WebKitWebDriver; see
// windowChannel.ts) and its figures are printed beside Chromium's, with the window's goals: its
// first rows at most half of its own open, its worst search key at most twice Chromium's.
// With --frames it lists the long animation frames of each measured open and of the search, with
// the scripts in them.
// With --profile it builds an unminified copy of the page into a temporary directory, records a
// CPU profile and a trace of the open and the search (one round) and prints where the main thread
// spent its time, by trace event and by function (of the open in Playwright's page).
// Not part of any test run.
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { existsSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Browser, BrowserContext, CDPSession, Page } from 'playwright-core';
import type { Channel } from '../../wire/records';
import { base64Encode } from '../../crypto/encodings';
import { CHROMIUM_PATH, WEB_DIST, launchChromium } from '../../testing/chromium';
import {
  SenderChain,
  restClient,
  seedChannel,
  seedMember,
  shareEpochSecret,
  type Rest,
  type SeededMember,
} from '../../testing/seed';
import { SIGNED_IN_BADGE, TOKEN_ENTRY } from '../../testing/session';
import type { LoopInput, LoopResult } from './anchorLoop';
import {
  LONG_FRAME_RECORDER,
  SCREEN_ROWS,
  WATCH_KEYS,
  WATCH_OPEN,
  type KeyExpectation,
  type OpenExpectation,
  type OpenState,
  type Stroke,
} from './channelProbes';
import { channelButton, signedInPage } from './benchPage';
import { loadAverage, median, percentile, printFigures, type Figure } from './figures';
import { RawChromium, cpuOfProcesses, type ProcessInfo, type RawPage } from './rawChromium';
import { startServerProcess } from './serverProcess';
import { windowBesideChromium } from './windowChannel';

const arg = (name: string) => process.argv.find((a) => a.startsWith(`--${name}=`))?.slice(name.length + 3);
const MESSAGES = Number(arg('messages') ?? 2000);
const SENDERS = 5;
const GOALS = {
  openRatio: 1.2,
  firstRowsRatio: 0.7,
  cpuRatio: 1.5,
  pinnedOpenRatio: 1.5,
  longFrames: 0,
  searchResultMs: 33,
  searchWorkMs: 16,
};
// Typed one key at a time and then erased again: broad matches first, then narrow ones.
const SEARCH_QUERY = 'message 19';
const SEARCH_KEYS: string[] = [...SEARCH_QUERY]
  .map((c) => (c === ' ' ? 'Space' : c))
  .concat(Array(SEARCH_QUERY.length).fill('Backspace'));
/** The query in the box after each key. */
const SEARCH_QUERIES = SEARCH_KEYS.map((_, i) =>
  i < SEARCH_QUERY.length ? SEARCH_QUERY.slice(0, i + 1) : SEARCH_QUERY.slice(0, SEARCH_KEYS.length - 1 - i),
);
// More rows than fit on screen: a key's result is judged on the rows on screen.
const ROWS_JUDGED = 40;

const PROFILE = process.argv.includes('--profile');
const FRAMES = PROFILE || process.argv.includes('--frames');
const ROUNDS = PROFILE ? 1 : Number(arg('rounds') ?? 5);
const PINNED = !PROFILE && !process.argv.includes('--no-pinned');
const WINDOW = !PROFILE && !process.argv.includes('--no-window');
// Absolute, since the server runs in a directory of its own.
const DISTS = process.argv.filter((a) => a.startsWith('--dist=')).map((a) => resolve(a.slice('--dist='.length)));

const webRoot = fileURLToPath(new URL('../..', import.meta.url));
const senderName = (i: number) => `Sender ${i + 1}`;
const messageText = (i: number, senderNames: string[]) =>
  `bench message ${i} from ${senderNames[i % senderNames.length]}`;

/** The texts the timeline shows for a query typed into the box, oldest first (the first `limit`). */
function matchingTexts(typed: string, senderNames: string[], limit = ROWS_JUDGED): string[] {
  const query = typed.trim().toLowerCase();
  const out: string[] = [];
  for (let i = 0; i < MESSAGES && out.length < limit; i++) {
    const text = messageText(i, senderNames);
    if (text.toLowerCase().includes(query)) out.push(text);
  }
  return out;
}

function step(label: string, started: number): void {
  console.log(`  ${label} (${((performance.now() - started) / 1000).toFixed(1)} s)`);
}

// ---------------------------------------------------------------------------------------------
// Profiling (--profile)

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

/** Time on the page's threads by trace event (style, layout, paint, script...), largest first. */
function threadBreakdown(trace: Buffer, limit = 10): string[] {
  const { traceEvents } = JSON.parse(trace.toString('utf8')) as { traceEvents: TraceEvent[] };
  const names = new Map<string, string>();
  for (const e of traceEvents)
    if (e.ph === 'M' && e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args?.name ?? '');
  const byThread = new Map<string, Map<string, { ms: number; count: number }>>();
  for (const e of traceEvents) {
    const thread = names.get(`${e.pid}:${e.tid}`) ?? '';
    if (e.ph !== 'X' || e.dur === undefined || !/CrRendererMain|DedicatedWorker/.test(thread)) continue;
    if (CONTAINER_EVENTS.test(e.name)) continue;
    const group = thread.startsWith('CrRendererMain') ? 'main thread' : 'workers';
    const byName = byThread.get(group) ?? new Map<string, { ms: number; count: number }>();
    byThread.set(group, byName);
    const row = byName.get(e.name) ?? { ms: 0, count: 0 };
    row.ms += e.dur / 1000;
    row.count++;
    byName.set(e.name, row);
  }
  const out: string[] = [];
  for (const [group, byName] of byThread) {
    const rows = [...byName.entries()].sort((x, y) => y[1].ms - x[1].ms).slice(0, limit);
    out.push(
      `    ${group}, trace events (nested events overlap; UpdateLayoutTree is style recalculation):`,
      ...rows.map(([name, r]) => `    ${r.ms.toFixed(0).padStart(7)} ms  ${String(r.count).padStart(5)} x  ${name}`),
    );
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The seeded channel

interface Seeded {
  server: { url: string; close: () => void };
  dist: string;
  rest: Rest;
  creator: SeededMember;
  senders: SeededMember[];
  readerToken: string;
  names: { workspace: string; channel: string };
  channel: Channel;
  secret: Uint8Array;
  senderNames: string[];
}

async function seedBusyChannel(dist: string, started: number): Promise<Seeded> {
  const server = await startServerProcess(dist);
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
  const creator = senders[0]!;
  const { channel } = await seedChannel(rest, creator, names, [
    ...senders.slice(1).map((s) => s.user.email),
    readerEmail,
  ]);
  const { secret } = await shareEpochSecret(rest, creator, channel.id, channel.current_epoch);
  const senderNames = senders.map((s) => s.user.display_name);
  const chains = senders.map((s) => new SenderChain(s, channel.id, channel.current_epoch, secret));
  // Sealed and posted one by one: the signing would otherwise hold this process for long stretches.
  for (let i = 0; i < MESSAGES; i++) await chains[i % SENDERS]!.post(rest, messageText(i, senderNames));
  step(`${dist}: ${SENDERS} senders and a reader registered, ${MESSAGES} messages sealed, signed and posted`, started);
  return { server, dist, rest, creator, senders, readerToken: reader.token, names, channel, secret, senderNames };
}

// ---------------------------------------------------------------------------------------------
// Measuring in Chromium

/** CPU time of every process of the browser so far, in ms. */
async function browserCpuMs(cdp: CDPSession): Promise<number> {
  return cpuOfProcesses((await cdp.send('SystemInfo.getProcessInfo')) as unknown as ProcessInfo);
}

/** CPU time of the page's main-thread tasks so far, in ms. */
async function mainThreadMs(cdp: CDPSession): Promise<number> {
  const { metrics } = (await cdp.send('Performance.getMetrics')) as { metrics: Array<{ name: string; value: number }> };
  return (metrics.find((m) => m.name === 'TaskDuration')?.value ?? NaN) * 1000;
}

interface LongFrames {
  count: number;
  longest: number;
}

/** What the measuring needs of a page, whether Playwright or the bare DevTools pipe drives it. */
interface MeasuredPage {
  evaluate<T>(expression: string): Promise<T>;
  /** Clicks the channel's button in the sidebar. */
  clickChannel(): Promise<void>;
  /** CPU time of all of the browser's processes so far, in ms. */
  cpuMs(): Promise<number>;
}

const playwrightPage = (page: Page, browserCdp: CDPSession, seeded: Seeded): MeasuredPage => ({
  evaluate: <T>(expression: string) => page.evaluate(expression) as Promise<T>,
  clickChannel: () =>
    page
      .getByRole('navigation', { name: 'Navigation' })
      .getByRole('button')
      .filter({ hasText: `# ${seeded.names.channel}` })
      .click(),
  cpuMs: () => browserCpuMs(browserCdp),
});

const call = (fn: (...args: never[]) => unknown, ...args: unknown[]) =>
  `(${fn.toString()})(${args.map((a) => JSON.stringify(a)).join(', ')})`;

/** The long animation frames between two page times; listed, with their scripts, when `listed` names them. */
async function longFramesBetween(
  page: MeasuredPage,
  from: number,
  until: number,
  listed: string | null,
): Promise<LongFrames> {
  const frames =
    await page.evaluate<Array<{ start: number; duration: number; scripts: string[]; rendering: number }>>(
      'window.__longFrames',
    );
  const inside = frames.filter((f) => f.start + f.duration > from && f.start < until);
  if (listed !== null) {
    console.log(`  long animation frames of ${listed}:`);
    for (const f of inside) {
      console.log(
        `    +${Math.round(f.start - from)} ms: ${Math.round(f.duration)} ms, rendering ${Math.round(f.rendering)} ms; ${f.scripts.join('; ')}`,
      );
    }
  }
  return { count: inside.length, longest: inside.reduce((m, f) => Math.max(m, f.duration), 0) };
}

/** A fresh browser context signed in as the reader, with the channel listed in the sidebar. */
async function readerPage(browser: Browser, seeded: Seeded): Promise<{ context: BrowserContext; page: Page }> {
  const { context, page } = await signedInPage(browser, seeded.server.url, seeded.readerToken, [
    LONG_FRAME_RECORDER,
    SCREEN_ROWS,
  ]);
  // The reader's new device gets its copy of the key, as after the creator re-shares it.
  await shareEpochSecret(seeded.rest, seeded.creator, seeded.channel.id, seeded.channel.current_epoch, seeded.secret);
  await (await channelButton(page, seeded.names)).waitFor();
  return { context, page };
}

interface OpenFigures {
  openMs: number;
  firstRowsMs: number;
  cpuMs: number;
  longFrames: LongFrames;
  requests: string[];
}

const openExpectation = (seeded: Seeded): OpenExpectation => ({
  count: MESSAGES,
  decryptedPrefix: 'bench message ',
  firstText: messageText(0, seeded.senderNames),
});

// When the answers the view waits for arrived (page time), and how big they were: from the page's
// own resource timing, which needs no instrumentation.
const ANSWERS = () =>
  performance
    .getEntriesByType('resource')
    .map((e) => e as PerformanceResourceTiming)
    .map((e) => ({ path: new URL(e.name).pathname, end: e.responseEnd, bytes: e.decodedBodySize }))
    .filter((r) => /^\/api\/v1\/(channels\/[^/]+\/(messages|epoch-keys|keys)|ws-ticket)$/.test(r.path));

/** `listed`: what to call the open where its long frames are listed, or null to list none. */
async function measureOpen(page: MeasuredPage, seeded: Seeded, listed: string | null): Promise<OpenFigures> {
  await page.evaluate(call(WATCH_OPEN, openExpectation(seeded)));
  const cpuBefore = await page.cpuMs();
  await page.clickChannel();
  let state: OpenState;
  try {
    state = await page.evaluate<OpenState>(
      `Promise.race([window.__openDone, new Promise((_, reject) => setTimeout(() => reject(new Error('timed out')), 180000))])`,
    );
  } catch (err) {
    const seen = await page.evaluate('window.__open');
    const sample = await page.evaluate(
      `[...new Set([...document.querySelectorAll('.timeline .msg-body')].map((e) => e.textContent))].slice(0, 5)`,
    );
    throw new Error(
      `the channel never showed its finished timeline: ${JSON.stringify(seen)}; texts: ${JSON.stringify(sample)}`,
      {
        cause: err,
      },
    );
  }
  const cpuMs = (await page.cpuMs()) - cpuBefore;
  const clickAt = state.clickAt!;
  const requests = (await page.evaluate<ReturnType<typeof ANSWERS>>(call(ANSWERS)))
    .filter((r) => r.end >= clickAt)
    .map((r) => {
      const what = r.path.replace(/^\/api\/v1\/channels\/[^/]+\//, '').replace(/^\/api\/v1\//, '');
      return `${what} answered at +${(r.end - clickAt).toFixed(0)} ms (${(r.bytes / 1e6).toFixed(2)} MB)`;
    });
  return {
    openMs: state.doneAt! - clickAt,
    firstRowsMs: state.firstRowsAt! - clickAt,
    cpuMs,
    longFrames: await longFramesBetween(page, clickAt, state.doneAt!, listed),
    requests,
  };
}

interface KeyFigures extends Stroke {
  /** The page's main-thread CPU time from before the key until its result frame. */
  work: number;
}

/** Types the keys one at a time into the focused field; `expected[i]` is what key i must show. */
async function typeAndMeasure(
  page: Page,
  pageCdp: CDPSession,
  keys: string[],
  expected: KeyExpectation[],
): Promise<KeyFigures[]> {
  await page.evaluate(WATCH_KEYS, expected);
  const work: number[] = [];
  for (const [i, key] of keys.entries()) {
    // The page settles first: what the previous key left for later is not this key's.
    await page.evaluate(
      () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0)))),
    );
    const before = await mainThreadMs(pageCdp);
    await page.keyboard.press(key);
    await page.evaluate(
      (n) => (window as unknown as { __keyDone: (n: number) => Promise<unknown> }).__keyDone(n),
      i + 1,
    );
    work.push((await mainThreadMs(pageCdp)) - before);
  }
  const strokes = await page.evaluate(() => (window as unknown as { __keys: Stroke[] }).__keys);
  return strokes.map((s, i) => ({ ...s, work: work[i]! }));
}

/**
 * Scrolls through the whole timeline and answers how many distinct messages it showed decrypted:
 * a timeline that draws only what is on screen is checked to hold every message.
 */
async function decryptedThroughout(page: Page): Promise<number> {
  return page.evaluate(async () => {
    const timeline = document.querySelector('.timeline')!;
    const rowsOnScreen = (window as unknown as { __rowsOnScreen: (t: Element) => Element[] }).__rowsOnScreen;
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const seen = new Set<string>();
    timeline.scrollTop = 0;
    for (;;) {
      await frame();
      for (const row of rowsOnScreen(timeline)) {
        const text = row.querySelector('.msg-body')?.textContent ?? '';
        if (text.startsWith('bench message ')) seen.add(text);
      }
      if (timeline.scrollTop + timeline.clientHeight >= timeline.scrollHeight - 1) break;
      timeline.scrollTop += Math.floor(timeline.clientHeight * 0.8);
    }
    timeline.scrollTop = 0;
    return seen.size;
  });
}

interface RoundFigures {
  open: OpenFigures;
  search: KeyFigures[];
  searchLongFrames: LongFrames;
  composer: KeyFigures[];
  loop: LoopResult & { cpuMs: number };
  pinnedOpen?: OpenFigures;
}

async function profiling(context: BrowserContext, page: Page, browser: Browser, profileDist: string | null) {
  const lines: string[] = [];
  let cdp: CDPSession | null = null;
  const categories = ['devtools.timeline', 'v8.execute', 'disabled-by-default-devtools.timeline'];
  return {
    lines,
    start: async () => {
      if (!profileDist) return;
      cdp ??= await context.newCDPSession(page);
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
      await cdp.send('Profiler.start');
      await browser.startTracing(page, { categories });
    },
    stop: async (phase: string) => {
      if (!cdp) return;
      const { profile } = (await cdp.send('Profiler.stop')) as unknown as { profile: CpuProfile };
      const trace = await browser.stopTracing();
      lines.push(`  while ${phase}:`, ...threadBreakdown(trace), ...hotFunctions(profile, profileDist));
    },
  };
}

/** One reader's first open of the channel, then the search typed and erased, then the composer. */
async function chromiumRound(
  browser: Browser,
  browserCdp: CDPSession,
  seeded: Seeded,
  validate: boolean,
  profileDist: string | null,
): Promise<Omit<RoundFigures, 'loop' | 'pinnedOpen'> & { decrypted?: number }> {
  const { context, page } = await readerPage(browser, seeded);
  try {
    const pageCdp = await context.newCDPSession(page);
    await pageCdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    const prof = await profiling(context, page, browser, profileDist);
    await prof.start();
    const measured = playwrightPage(page, browserCdp, seeded);
    // Figures of this open are reported only when profiling (see the raw open otherwise).
    const open = await measureOpen(measured, seeded, PROFILE ? "the open in Playwright's page" : null);
    await prof.stop('opening');

    await page.getByLabel('Search messages locally', { exact: true }).click();
    await prof.start();
    const searchFrom = await page.evaluate(() => performance.now());
    const search = await typeAndMeasure(
      page,
      pageCdp,
      SEARCH_KEYS,
      SEARCH_QUERIES.map((q) => matchingTexts(q, seeded.senderNames)),
    );
    const searchUntil = await page.evaluate(() => performance.now());
    await prof.stop('searching');
    const searchLongFrames = await longFramesBetween(measured, searchFrom, searchUntil, FRAMES ? 'the search' : null);
    if (prof.lines.length > 0) console.log(prof.lines.join('\n'));

    const decrypted = validate ? await decryptedThroughout(page) : undefined;

    await page.getByLabel('Message text', { exact: true }).click();
    const composer = await typeAndMeasure(
      page,
      pageCdp,
      SEARCH_KEYS,
      SEARCH_KEYS.map(() => null),
    );
    return { open, search, searchLongFrames, composer, decrypted };
  } finally {
    await context.close();
  }
}

/** The reader signed in on a page of the bare browser, the channel listed in the sidebar. */
async function rawReaderPage(raw: RawChromium, seeded: Seeded): Promise<RawPage> {
  // Signed in before the page's first script runs, as a reload after storing the token would be.
  const signIn = `if (location.origin === ${JSON.stringify(new URL(seeded.server.url).origin)}) localStorage.setItem(${JSON.stringify(TOKEN_ENTRY)}, ${JSON.stringify(seeded.readerToken)});`;
  const page = await raw.newPage(['window.__name = (f) => f;', signIn, call(LONG_FRAME_RECORDER), call(SCREEN_ROWS)]);
  try {
    await page.goto(`${seeded.server.url}/`);
    await page.waitFor(
      `[...document.querySelectorAll('.pq-badge')].some((e) => (e.textContent ?? '').startsWith(${JSON.stringify(SIGNED_IN_BADGE)}))`,
    );
    await shareEpochSecret(seeded.rest, seeded.creator, seeded.channel.id, seeded.channel.current_epoch, seeded.secret);
    await page.click(sidebarButton(seeded.names.workspace));
    await page.waitFor(sidebarButton(`# ${seeded.names.channel}`));
    return page;
  } catch (err) {
    const shown = await page
      .evaluate<string>('location.href + ": " + document.body.innerText.slice(0, 400)')
      .catch(() => '?');
    await page.close();
    throw new Error(`the reader's page did not get ready, showing ${shown}`, { cause: err });
  }
}

const sidebarButton = (text: string) =>
  `[...document.querySelectorAll('nav[aria-label="Navigation"] button')].find((b) => (b.textContent ?? '').includes(${JSON.stringify(text)}))`;

/** The open in a fresh context of the bare browser: the figures reported for it. */
async function rawOpen(raw: RawChromium, seeded: Seeded, what: string): Promise<OpenFigures> {
  const page = await rawReaderPage(raw, seeded);
  try {
    return await measureOpen(
      {
        evaluate: (expression) => page.evaluate(expression),
        clickChannel: () => page.click(sidebarButton(`# ${seeded.names.channel}`)),
        cpuMs: () => raw.cpuMs(),
      },
      seeded,
      FRAMES ? what : null,
    );
  } finally {
    await page.close();
  }
}

/** The anchor loop, bundled from anchorLoop.ts for the page. */
async function anchorLoopScript(): Promise<string> {
  const { build } = await import('vite');
  const output = await build({
    configFile: false,
    root: webRoot,
    logLevel: 'warn',
    build: {
      write: false,
      minify: true,
      lib: { entry: join(webRoot, 'bench/browser/anchorLoop.ts'), formats: ['iife'], name: 'velmioAnchorLoop' },
    },
  });
  const result = Array.isArray(output) ? output[0] : output;
  const chunk = (result as { output: Array<{ type: string; code?: string }> }).output.find((o) => o.type === 'chunk');
  if (!chunk?.code) throw new Error('the anchor loop did not build');
  return chunk.code;
}

/** The serial loop over the channel's records in a page of the same (bare) browser, with its CPU time. */
async function measureLoop(raw: RawChromium, seeded: Seeded, script: string): Promise<LoopResult & { cpuMs: number }> {
  const page = await raw.newPage();
  try {
    // A page of the server's origin without the client's script; evaluated code is not held to
    // the page's content security policy.
    await page.goto(`${seeded.server.url}/version.json`);
    await page.evaluate(script);
    await page.evaluate(
      `fetch(${JSON.stringify(`/api/v1/channels/${encodeURIComponent(seeded.channel.id)}/messages`)}, { headers: ${JSON.stringify(
        {
          authorization: `Bearer ${seeded.readerToken}`,
          'x-velmio-client-id': 'bench-loop',
          'x-velmio-client-version': '0.1.0',
        },
      )} }).then((res) => res.text()).then((text) => { window.__history = text; })`,
    );
    const input: Omit<LoopInput, 'historyText'> = {
      secretB64: base64Encode(seeded.secret),
      registeredKeys: Object.fromEntries(seeded.senders.map((s) => [s.deviceId, base64Encode(s.keys.sigPublicKey)])),
    };
    const cpuBefore = await raw.cpuMs();
    const result = await page.evaluate<LoopResult>(
      `window.__anchorLoop({ ...${JSON.stringify(input)}, historyText: window.__history })`,
    );
    const cpuMs = (await raw.cpuMs()) - cpuBefore;
    if (result.opened !== MESSAGES) throw new Error(`the anchor loop opened ${result.opened} of ${MESSAGES} messages`);
    return { ...result, cpuMs };
  } finally {
    await page.close();
  }
}

/** The bare browser under `taskset -c 0,1`, through a wrapper script in a temporary directory. */
async function launchPinnedChromium(): Promise<{ raw: RawChromium; done: () => Promise<void> }> {
  const dir = await mkdtemp(join(tmpdir(), 'velmio-bench-pinned-'));
  const wrapper = join(dir, 'chromium');
  await writeFile(wrapper, `#!/bin/sh\nexec taskset -c 0,1 '${CHROMIUM_PATH}' "$@"\n`, { mode: 0o755 });
  const raw = await RawChromium.launch({ executablePath: wrapper });
  return {
    raw,
    done: async () => {
      await raw.close();
      await rm(dir, { recursive: true, force: true });
    },
  };
}

// ---------------------------------------------------------------------------------------------
// Reporting

const keyName = (k: string) => (k === 'Backspace' ? '⌫' : k === 'Space' ? '␣' : k);
const fmt = (ms: number) => ms.toFixed(ms >= 100 ? 0 : 1);

function printRound(dist: string, round: number, r: RoundFigures & { decrypted?: number }): void {
  const o = r.open;
  console.log(
    `\nRound ${round}, ${dist}:` +
      `\n  open ${fmt(o.openMs)} ms, first rows ${fmt(o.firstRowsMs)} ms, CPU ${fmt(o.cpuMs)} ms, ` +
      `${o.longFrames.count} long animation frames (longest ${fmt(o.longFrames.longest)} ms)` +
      (o.requests.length ? `\n    ${o.requests.join('\n    ')}` : '') +
      `\n  anchor loop ${fmt(r.loop.ms)} ms, CPU ${fmt(r.loop.cpuMs)} ms` +
      (r.loop.platformVerify ? '' : ' (the platform did not verify ML-DSA here: the script did)') +
      (r.pinnedOpen
        ? `\n  on 2 CPUs: open ${fmt(r.pinnedOpen.openMs)} ms, first rows ${fmt(r.pinnedOpen.firstRowsMs)} ms, ` +
          `CPU ${fmt(r.pinnedOpen.cpuMs)} ms, ${r.pinnedOpen.longFrames.count} long animation frames`
        : '') +
      (r.decrypted === undefined
        ? ''
        : `\n  scrolled through: ${r.decrypted} of ${MESSAGES} messages shown decrypted`) +
      `\n  search, per key (result frame / main-thread work, ms): ` +
      SEARCH_KEYS.map((k, i) => `${keyName(k)} ${fmt(r.search[i]!.result)}/${fmt(r.search[i]!.work)}`).join(', ') +
      `\n  composer, per key (frame / main-thread work, ms): ` +
      SEARCH_KEYS.map((k, i) => `${keyName(k)} ${fmt(r.composer[i]!.result)}/${fmt(r.composer[i]!.work)}`).join(', '),
  );
}

/** The medians of the rounds as figures, each against its anchor. */
function summaryFigures(rounds: RoundFigures[]): Figure[] {
  const m = (f: (r: RoundFigures) => number) => median(rounds.map(f));
  const worst = (keys: KeyFigures[], f: (k: KeyFigures) => number) => Math.max(...keys.map(f));
  const p90 = (keys: KeyFigures[], f: (k: KeyFigures) => number) => percentile(keys.map(f), 90);
  const loop = { name: 'serial loop, platform verify', value: m((r) => r.loop.ms) };
  const composerWorst = {
    name: 'same keys in the composer, worst',
    value: m((r) => worst(r.composer, (k) => k.result)),
  };
  const figures: Figure[] = [
    {
      name: 'open: click → finished timeline painted',
      value: m((r) => r.open.openMs),
      unit: 'ms',
      anchor: loop,
      goal: { maxRatio: GOALS.openRatio },
    },
    {
      name: 'open: first rows painted, all decrypted',
      value: m((r) => r.open.firstRowsMs),
      unit: 'ms',
      anchor: loop,
      goal: { maxRatio: GOALS.firstRowsRatio },
    },
    {
      name: 'open: CPU time, all browser processes',
      value: m((r) => r.open.cpuMs),
      unit: 'ms',
      anchor: { name: 'serial loop, CPU time', value: m((r) => r.loop.cpuMs) },
      goal: { maxRatio: GOALS.cpuRatio },
    },
    {
      name: 'open: long animation frames (> 50 ms)',
      value: m((r) => r.open.longFrames.count),
      unit: 'count',
      goal: { atMost: GOALS.longFrames },
    },
    { name: 'open: longest animation frame', value: m((r) => r.open.longFrames.longest), unit: 'ms' },
  ];
  if (rounds.every((r) => r.pinnedOpen)) {
    figures.push(
      {
        name: 'open on 2 CPUs (taskset -c 0,1)',
        value: m((r) => r.pinnedOpen!.openMs),
        unit: 'ms',
        anchor: loop,
        goal: { maxRatio: GOALS.pinnedOpenRatio },
      },
      { name: 'open on 2 CPUs: first rows', value: m((r) => r.pinnedOpen!.firstRowsMs), unit: 'ms', anchor: loop },
      {
        name: 'open on 2 CPUs: long animation frames',
        value: m((r) => r.pinnedOpen!.longFrames.count),
        unit: 'count',
        goal: { atMost: GOALS.longFrames },
      },
    );
  }
  figures.push(
    {
      name: 'search: key → filtered rows painted, worst',
      value: m((r) => worst(r.search, (k) => k.result)),
      unit: 'ms',
      anchor: composerWorst,
      goal: { atMost: GOALS.searchResultMs },
    },
    {
      name: 'search: same, p90 of the keys',
      value: m((r) => p90(r.search, (k) => k.result)),
      unit: 'ms',
      anchor: { name: 'same keys in the composer, p90', value: m((r) => p90(r.composer, (k) => k.result)) },
    },
    {
      name: 'search: main-thread work to that frame, worst',
      value: m((r) => worst(r.search, (k) => k.work)),
      unit: 'ms',
      anchor: { name: 'same keys in the composer, worst', value: m((r) => worst(r.composer, (k) => k.work)) },
      goal: { atMost: GOALS.searchWorkMs },
    },
    {
      name: 'search: long animation frames (> 50 ms)',
      value: m((r) => r.searchLongFrames.count),
      unit: 'count',
      goal: { atMost: GOALS.longFrames },
    },
  );
  return figures;
}

async function main() {
  const started = performance.now();
  const dists = DISTS.length > 0 ? DISTS : [WEB_DIST];
  let tempDist: string | null = null;
  if (PROFILE) {
    tempDist = await unminifiedBuild();
    dists.splice(0, dists.length, tempDist);
    step('unminified build for profiling (its figures run slower than the plain ones)', started);
  }
  for (const dist of dists) {
    if (!existsSync(join(dist, 'index.html')))
      throw new Error(`no web build in ${dist}: run "npx vite build" in web/ first`);
  }
  console.log(`Load average at the start: ${loadAverage()}`);

  const browser = await launchChromium();
  const browserCdp = await browser.newBrowserCDPSession();
  const raw = await RawChromium.launch();
  const pinned = PINNED ? await launchPinnedChromium() : null;
  const seeded: Seeded[] = [];
  try {
    const loopScript = await anchorLoopScript();
    for (const dist of dists) seeded.push(await seedBusyChannel(dist, started));

    const results = seeded.map(() => [] as RoundFigures[]);
    for (let round = 1; round <= ROUNDS; round++) {
      for (const [i, s] of seeded.entries()) {
        const r = await chromiumRound(browser, browserCdp, s, round === 1, tempDist);
        // The profile is of Playwright's page; the figures come from the bare browser.
        const open = PROFILE ? r.open : await rawOpen(raw, s, 'the open');
        const loop = await measureLoop(raw, s, loopScript);
        const pinnedOpen = pinned ? await rawOpen(pinned.raw, s, 'the open on 2 CPUs') : undefined;
        const figures = { ...r, open, loop, pinnedOpen };
        printRound(s.dist, round, figures);
        if (r.decrypted !== undefined && r.decrypted !== MESSAGES) {
          throw new Error(
            `${s.dist}: scrolling through the timeline showed ${r.decrypted} of ${MESSAGES} messages decrypted`,
          );
        }
        results[i]!.push(figures);
      }
    }
    const load = loadAverage();
    for (const [i, s] of seeded.entries()) {
      printFigures(
        `Busy channel in Chromium, ${s.dist}: medians of ${ROUNDS} rounds (load average ${load})`,
        summaryFigures(results[i]!),
      );
    }
    if (seeded.length > 1) {
      const all = results.map(summaryFigures);
      console.log(`\nSide by side (${dists.join(' | ')}):`);
      for (const [j, f] of all[0]!.entries()) {
        const values = all.map((figs) => figs[j]!);
        const ratios = values.map((v) => (v.anchor ? ` (${(v.value / v.anchor.value).toFixed(2)}×)` : ''));
        console.log(
          `  ${f.name.padEnd(48)} ${values.map((v, k) => `${fmt(v.value).padStart(8)}${ratios[k]}`.padEnd(20)).join(' ')}`,
        );
      }
    }
    if (WINDOW) {
      const s = seeded[0]!;
      const chromium = results[0]!;
      const m = (f: (r: RoundFigures) => number) => median(chromium.map(f));
      await windowBesideChromium(
        s.server.url,
        ROUNDS,
        {
          readerToken: s.readerToken,
          names: s.names,
          open: openExpectation(s),
          deviceRegistered: async () => {
            await shareEpochSecret(s.rest, s.creator, s.channel.id, s.channel.current_epoch, s.secret);
          },
          keys: SEARCH_KEYS,
          expected: SEARCH_QUERIES.map((q) => matchingTexts(q, s.senderNames)),
        },
        {
          openMs: m((r) => r.open.openMs),
          firstRowsMs: m((r) => r.open.firstRowsMs),
          longestFrame: m((r) => r.open.longFrames.longest),
          worstResult: m((r) => Math.max(...r.search.map((k) => k.result))),
          worstWork: m((r) => Math.max(...r.search.map((k) => k.pageWork))),
        },
      );
    }
  } finally {
    await browser.close();
    await raw.close();
    await pinned?.done();
    for (const s of seeded) s.server.close();
    if (tempDist) await rm(tempDist, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
