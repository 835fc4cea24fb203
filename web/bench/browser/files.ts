// Encrypted files in the real browser: file crypto speed and memory, and the upload path.
//
//   cd web && npx vite build && node --import tsx bench/browser/files.ts [--rounds=5] [--skip-upload]
//
// Prints each figure beside an anchor measured in the same run, and the ratio:
//   - encryptFile / decryptFile of a 64 MiB file (median of the rounds) beside raw Web Crypto
//     AES-GCM over the same 64 KiB chunks in the same page, every chunk in flight at once;
//   - the peak extra memory of encryptFile / decryptFile on a 256 MiB file beside a copy of the file;
//   - the upload of a 64 MiB and a 256 MiB file through the channel view (file chosen in the attach
//     control until the files strip lists it): its time, peak extra memory beside the file's size,
//     and the longest main-thread task and animation frame meanwhile;
//   - a 30 MB upload while keys are typed into the composer: each key's wait from the key event to
//     the painted frame after it.
// Memory is read from outside the browser, after a garbage collection: the page's renderer and the
// browser as a whole, each named (see "memory of Chromium's processes" below). The machine's load
// average is printed beside every section, since these machines are shared.
// Not part of any test run.
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Browser, CDPSession, Page } from 'playwright-core';
import { WEB_DIST, launchChromium } from '../../testing/chromium';
import { restClient, seedChannel, seedMember, shareEpochSecret } from '../../testing/seed';
import { channelButton, signedInPage } from './benchPage';
import type { Operation } from './filesInPage';
import { startServerProcess } from './serverProcess';

const MiB = 1024 * 1024;
const SPEED_SIZE = 64 * MiB;
const MEMORY_SIZE = 256 * MiB;
const UPLOAD_SIZES = [64 * MiB, 256 * MiB];
const TYPING_SIZE = 30_000_000;
const TYPING_INTERVAL_MS = 30;
const TASK_LIMIT_MS = 50;
const ROUNDS = Number(process.argv.find((a) => a.startsWith('--rounds='))?.slice('--rounds='.length) ?? 5);
const SKIP_UPLOAD = process.argv.includes('--skip-upload');
const SKIP_CRYPTO = process.argv.includes('--skip-crypto');

const webRoot = fileURLToPath(new URL('../..', import.meta.url));
const load = () =>
  `load ${loadavg()
    .map((l) => l.toFixed(1))
    .join(' ')}`;
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? NaN;
const mib = (bytes: number) => `${(bytes / MiB).toFixed(0)} MiB`;
const row = (name: string, value: string, extra = '') =>
  console.log(`  ${name.padEnd(46)} ${value.padStart(14)}  ${extra}`);

// ---- memory of Chromium's processes ------------------------------------------------------------
//
// Two figures, read from outside the browser, since the bytes of an operation do not all stay in the
// page's process (an upload's Blob parts live in the browser process's blob store, for one):
//   - the page's renderer: its peak resident size (Linux's VmHWM, reset before the operation) above
//     where it stood;
//   - the browser as a whole: every process of the browser sampled together every few milliseconds,
//     the highest sum above the sum at the start. Per-process peaks reached at different moments are
//     not added up, so this is a peak the machine really had.

interface ChromiumProcess {
  id: number;
  type: string;
}

async function chromiumProcesses(browserCdp: CDPSession): Promise<ChromiumProcess[]> {
  const { processInfo } = (await browserCdp.send('SystemInfo.getProcessInfo')) as unknown as {
    processInfo: ChromiumProcess[];
  };
  return processInfo;
}

const statusKb = (pid: number, field: 'VmRSS' | 'VmHWM') => {
  try {
    const match = new RegExp(`${field}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return Number(match?.[1] ?? 0) * 1024;
  } catch {
    return 0; // a process that ended
  }
};

/** The process and every process below it, found through each process's parent in /proc. */
function processTree(root: number): number[] {
  const children = new Map<number, number[]>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // The parent id is the second field after the command name, which may itself hold spaces.
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(entry)]);
    } catch {
      // ended meanwhile
    }
  }
  const tree: number[] = [];
  for (let queue = [root]; queue.length > 0;) {
    const pid = queue.pop()!;
    tree.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return tree;
}

export interface MemoryPeak {
  /** The page's renderer: its peak above its start. */
  page: number;
  /** Every process of the browser, sampled together: the highest sum above the sum at the start. */
  browser: number;
}

const SAMPLE_MS = 10;

class PeakMemory {
  private browserPid = 0;
  private renderers = new Map<number, number>();
  private browserBase = 0;
  private browserPeak = 0;
  private sampler: ReturnType<typeof setInterval> | undefined;

  constructor(private readonly browserCdp: CDPSession) {}

  async start(): Promise<void> {
    const processes = await chromiumProcesses(this.browserCdp);
    this.browserPid = processes.find((p) => p.type === 'browser')?.id ?? 0;
    if (this.browserPid === 0) throw new Error('the browser process was not found');
    this.renderers.clear();
    for (const { id, type } of processes) {
      if (type !== 'renderer') continue;
      // "5" sets the process's peak resident size back to its present one.
      writeFileSync(`/proc/${id}/clear_refs`, '5');
      this.renderers.set(id, statusKb(id, 'VmRSS'));
    }
    this.browserBase = this.browserNow();
    this.browserPeak = this.browserBase;
    clearInterval(this.sampler);
    this.sampler = setInterval(() => {
      this.browserPeak = Math.max(this.browserPeak, this.browserNow());
    }, SAMPLE_MS);
  }

  read(): MemoryPeak {
    clearInterval(this.sampler);
    this.sampler = undefined;
    this.browserPeak = Math.max(this.browserPeak, this.browserNow());
    // Only the page under measurement works meanwhile, so its renderer is the one that grew most.
    let page = 0;
    for (const [pid, base] of this.renderers) page = Math.max(page, statusKb(pid, 'VmHWM') - base);
    return { page, browser: Math.max(0, this.browserPeak - this.browserBase) };
  }

  private browserNow(): number {
    return processTree(this.browserPid).reduce((sum, pid) => sum + statusKb(pid, 'VmRSS'), 0);
  }
}

async function collectGarbage(cdp: CDPSession): Promise<void> {
  for (let i = 0; i < 3; i++) await cdp.send('HeapProfiler.collectGarbage');
}

// ---- file crypto in a blank page -----------------------------------------------------------------

interface PageBench {
  prepare(size: number): Promise<void>;
  run(operation: Operation): Promise<number>;
  release(): void;
  reset(): void;
}

async function bundleInPageCode(): Promise<string> {
  const { build } = await import('vite');
  const output = await build({
    configFile: false,
    logLevel: 'silent',
    root: webRoot,
    build: { write: false, lib: { entry: 'bench/browser/filesInPage.ts', formats: ['iife'], name: 'velmioFiles' } },
  });
  const bundle = (Array.isArray(output) ? output[0] : output) as { output: Array<{ type: string; code?: string }> };
  return bundle.output.find((chunk) => chunk.type === 'chunk')?.code ?? '';
}

const callPage = <A extends unknown[], R = unknown>(page: Page, name: keyof PageBench, ...args: A): Promise<R> =>
  page.evaluate(
    ([n, a]) =>
      (globalThis as unknown as { velmioFiles: Record<string, (...x: unknown[]) => unknown> }).velmioFiles[n]!(
        ...a,
      ) as R,
    [name, args] as const,
  ) as Promise<R>;

async function cryptoSection(browser: Browser, memory: PeakMemory): Promise<void> {
  const code = await bundleInPageCode();
  const page = await browser.newPage();
  try {
    await page.route('http://localhost/', (route) =>
      route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>files bench</title>' }),
    );
    await page.goto('http://localhost/');
    await page.addScriptTag({ content: code });
    const cdp = await page.context().newCDPSession(page);

    console.log(`\nFile crypto, ${mib(SPEED_SIZE)}, median of ${ROUNDS} rounds (${load()})`);
    await callPage(page, 'prepare', SPEED_SIZE);
    const times: Record<Operation, number[]> = {
      copy: [],
      encryptFile: [],
      decryptFile: [],
      anchorEncrypt: [],
      anchorDecrypt: [],
      anchorEncryptInto: [],
      anchorDecryptInto: [],
    };
    for (let round = 0; round < ROUNDS; round++) {
      for (const op of [
        'encryptFile',
        'anchorEncrypt',
        'anchorEncryptInto',
        'decryptFile',
        'anchorDecrypt',
        'anchorDecryptInto',
      ] as const) {
        await collectGarbage(cdp);
        times[op].push(await callPage<[Operation], number>(page, 'run', op));
        await callPage(page, 'release');
      }
    }
    const speed = (ms: number) => SPEED_SIZE / MiB / (ms / 1000);
    for (const [op, anchor, into] of [
      ['encryptFile', 'anchorEncrypt', 'anchorEncryptInto'],
      ['decryptFile', 'anchorDecrypt', 'anchorDecryptInto'],
    ] as const) {
      const [own, raw, rawInto] = [speed(median(times[op])), speed(median(times[anchor])), speed(median(times[into]))];
      row(
        op,
        `${own.toFixed(0)} MB/s`,
        `raw Web Crypto AES-GCM, 64 KiB chunks: ${raw.toFixed(0)} MB/s — ${((100 * own) / raw).toFixed(0)} % (goal ≥ 90 %)`,
      );
      row(
        '',
        '',
        `the same copied into one new buffer: ${rawInto.toFixed(0)} MB/s — ${((100 * own) / rawInto).toFixed(0)} %`,
      );
    }
    await callPage(page, 'reset');

    console.log(`\nPeak extra memory, ${mib(MEMORY_SIZE)} file, result kept (${load()})`);
    await callPage(page, 'prepare', MEMORY_SIZE);
    const peaks: Partial<Record<Operation, MemoryPeak>> = {};
    for (const op of ['copy', 'encryptFile', 'decryptFile'] as const) {
      await collectGarbage(cdp);
      await memory.start();
      await callPage(page, 'run', op);
      peaks[op] = memory.read();
      await callPage(page, 'release');
    }
    const copy = peaks.copy!;
    row('a copy of the file (anchor), the page', `+${mib(copy.page)}`, `the browser as a whole +${mib(copy.browser)}`);
    for (const op of ['encryptFile', 'decryptFile'] as const) {
      const peak = peaks[op]!;
      row(
        `${op}, the page's renderer`,
        `+${mib(peak.page)}`,
        `${(peak.page / MEMORY_SIZE).toFixed(2)}× the file (goal ≤ 1.2×), ${(peak.page / copy.page).toFixed(2)}× the copy`,
      );
      row(
        `${op}, the browser as a whole`,
        `+${mib(peak.browser)}`,
        `${(peak.browser / MEMORY_SIZE).toFixed(2)}× the file, ${(peak.browser / copy.browser).toFixed(2)}× the copy`,
      );
    }
  } finally {
    await page.close();
  }
}

// ---- the upload through the channel view ---------------------------------------------------------

// Installed before the page's script: long tasks and long animation frames of the page's life.
const LONG_WORK_RECORDER = () => {
  const w = window as unknown as { __long: Array<{ kind: string; start: number; duration: number }> };
  w.__long = [];
  for (const kind of ['longtask', 'long-animation-frame']) {
    try {
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) w.__long.push({ kind, start: e.startTime, duration: e.duration });
      }).observe({ type: kind, buffered: true });
    } catch {
      // An engine without this entry type.
    }
  }
};

async function longWorkSince(page: Page, from: number) {
  const entries = await page.evaluate(
    () => (window as unknown as { __long: Array<{ kind: string; start: number; duration: number }> }).__long,
  );
  const of = (kind: string) => entries.filter((e) => e.kind === kind && e.start + e.duration > from);
  const longest = (list: Array<{ duration: number }>) => list.reduce((m, e) => Math.max(m, e.duration), 0);
  const [tasks, frames] = [of('longtask'), of('long-animation-frame')];
  return {
    longestTask: longest(tasks),
    longestFrame: longest(frames),
    framesOver: frames.filter((f) => f.duration > TASK_LIMIT_MS).length,
  };
}

// Runs in the page before typing: for each key, the wait from the key event to the painted frame
// after the page handled it, in window.__keyWaits.
const WATCH_TYPING = () => {
  const w = window as unknown as { __keyWaits: number[] };
  w.__keyWaits = [];
  let pending: number | null = null;
  document.addEventListener('keydown', (e) => (pending = e.timeStamp), { capture: true });
  window.addEventListener('input', () => {
    const start = pending;
    if (start === null) return;
    pending = null;
    requestAnimationFrame(() => {
      // A message posted from a frame callback arrives once that frame has been rendered.
      const channel = new MessageChannel();
      channel.port1.onmessage = () => w.__keyWaits.push(performance.now() - start);
      channel.port2.postMessage(null);
    });
  });
};

interface UploadResult {
  ok: boolean;
  status: string;
  ms: number;
  memory: MemoryPeak;
  longestTask: number;
  longestFrame: number;
  framesOver: number;
  keyWaits: number[];
}

async function uploadOnce(
  page: Page,
  cdp: CDPSession,
  memory: PeakMemory,
  path: string,
  typing: boolean,
): Promise<UploadResult> {
  const chips = page.locator('.file-chip');
  const before = await chips.count();
  await collectGarbage(cdp);
  await memory.start();
  const from = await page.evaluate(() => performance.now());
  const started = performance.now();
  let crashed = false;
  page.once('crash', () => (crashed = true));
  const answer = page
    .waitForResponse((r) => r.request().method() === 'POST' && /\/files$/.test(new URL(r.url()).pathname), {
      timeout: 600_000,
    })
    .then((r) => `HTTP ${r.status()}`)
    .catch(() => (crashed ? 'the page crashed' : 'no answer'));
  if (typing) {
    await page.getByLabel('Message text').click();
    await page.evaluate(WATCH_TYPING);
  }
  await page.locator('.attach input[type=file]').setInputFiles(path);
  let listed = false;
  const done = chips
    .nth(before)
    .waitFor({ timeout: 600_000 })
    .then(() => (listed = true))
    .catch(() => {});
  if (typing) {
    const letters = 'the quick brown fox jumps over the lazy dog ';
    for (let i = 0; !listed && !crashed && i < 2000; i++) {
      await page.keyboard.press(letters[i % letters.length] === ' ' ? 'Space' : letters[i % letters.length]!);
      await new Promise((r) => setTimeout(r, TYPING_INTERVAL_MS));
    }
  }
  const status = await answer;
  await Promise.race([done, answer.then(() => new Promise((r) => setTimeout(r, 5000)))]);
  const ms = performance.now() - started;
  const peak = memory.read();
  if (crashed) {
    return { ok: false, status, ms, memory: peak, longestTask: 0, longestFrame: 0, framesOver: 0, keyWaits: [] };
  }
  const work = await longWorkSince(page, from);
  const keyWaits = typing ? await page.evaluate(() => (window as unknown as { __keyWaits: number[] }).__keyWaits) : [];
  if (typing) await page.getByLabel('Message text').fill('');
  return { ok: listed, status, ms, memory: peak, ...work, keyWaits };
}

async function openUploader(browser: Browser, serverUrl: string): Promise<{ page: Page; cdp: CDPSession }> {
  const rest = restClient(serverUrl);
  const stamp = Date.now().toString(36);
  const creator = await seedMember(rest, `owner.${stamp}@velmio.test`, 'Owner');
  const uploaderEmail = `uploader.${stamp}@velmio.test`;
  const uploader = await rest<{ token: string }>('POST', '/auth/register', {
    email: uploaderEmail,
    display_name: 'Uploader',
    password: 'bench uploader password',
  });
  const names = { workspace: `files-${stamp}`, channel: `files-${stamp}` };
  const { channel } = await seedChannel(rest, creator, names, [uploaderEmail]);

  const { context, page } = await signedInPage(browser, serverUrl, uploader.token, [LONG_WORK_RECORDER]);
  // The uploader's new device gets its copy of the key.
  await shareEpochSecret(rest, creator, channel.id, channel.current_epoch);
  await (await channelButton(page, names)).click();
  await page.locator('.attach input[type=file]:not([disabled])').waitFor({ state: 'attached', timeout: 60_000 });
  return { page, cdp: await context.newCDPSession(page) };
}

async function writeFileOfSize(dir: string, size: number): Promise<string> {
  const path = join(dir, `upload-${size}.bin`);
  const data = Buffer.allocUnsafe(size);
  for (let i = 0; i < size; i += 65536) crypto.getRandomValues(data.subarray(i, Math.min(size, i + 65536)));
  await writeFile(path, data);
  return path;
}

/** `memoryGoal`: whether the memory goal applies to this upload (it is set for the largest file). */
function printUpload(label: string, size: number, r: UploadResult, memoryGoal: boolean): void {
  if (!r.ok) {
    // A crashed renderer takes its memory figures with it.
    const peak = r.status === 'the page crashed' ? '' : `; peak extra memory of the page +${mib(r.memory.page)}`;
    row(label, 'FAILED', `${r.status} after ${(r.ms / 1000).toFixed(1)} s${peak}`);
    return;
  }
  row(label, `${(r.ms / 1000).toFixed(1)} s`, `${(size / MiB / (r.ms / 1000)).toFixed(0)} MB/s; ${r.status}`);
  // The page's renderer keeps little of an upload: the request body's Blob parts go to the browser
  // process's blob store, so the goal is set on the browser as a whole.
  row(
    "  peak extra memory, the page's renderer",
    `+${mib(r.memory.page)}`,
    `${(r.memory.page / size).toFixed(2)}× the file`,
  );
  row(
    '  peak extra memory, the browser as a whole',
    `+${mib(r.memory.browser)}`,
    `the file: ${mib(size)} — ${(r.memory.browser / size).toFixed(2)}×${memoryGoal ? ' (goal ≤ 2.5×)' : ''}`,
  );
  row(
    '  longest main-thread task',
    // The page hears only of tasks over 50 ms.
    r.longestTask > 0 ? `${r.longestTask.toFixed(0)} ms` : `none > ${TASK_LIMIT_MS} ms`,
    `goal ≤ ${TASK_LIMIT_MS} ms; longest animation frame ${r.longestFrame.toFixed(0)} ms, ${r.framesOver} over ${TASK_LIMIT_MS} ms`,
  );
}

async function uploadSection(browser: Browser, memory: PeakMemory): Promise<void> {
  if (!existsSync(join(WEB_DIST, 'index.html')))
    throw new Error(`no web build in ${WEB_DIST}: run "npx vite build" in web/ first`);
  const dir = await mkdtemp(join(tmpdir(), 'velmio-files-bench-'));
  const server = await startServerProcess(WEB_DIST);
  try {
    // Each upload in a page of its own (a new browser context, so a new renderer process): memory
    // that an earlier one left to the allocator would hide part of the next one's peak.
    const upload = async (path: string, typing: boolean) => {
      const uploader = await openUploader(browser, server.url);
      try {
        return await uploadOnce(uploader.page, uploader.cdp, memory, path, typing);
      } finally {
        await uploader.page.context().close();
      }
    };
    for (const size of UPLOAD_SIZES) {
      const path = await writeFileOfSize(dir, size);
      console.log(`\nUpload of a ${mib(size)} file through the channel view (${load()})`);
      printUpload('chosen until listed', size, await upload(path, false), size === Math.max(...UPLOAD_SIZES));
      await rm(path);
    }
    const path = await writeFileOfSize(dir, TYPING_SIZE);
    console.log(
      `\nA ${(TYPING_SIZE / 1e6).toFixed(0)} MB upload while typing in the composer, a key every ${TYPING_INTERVAL_MS} ms (${load()})`,
    );
    const r = await upload(path, true);
    printUpload('chosen until listed', TYPING_SIZE, r, false);
    const worst = Math.max(0, ...r.keyWaits);
    row(
      'longest key wait, key event to painted frame',
      `${worst.toFixed(0)} ms`,
      `goal ≤ ${TASK_LIMIT_MS} ms; ${r.keyWaits.length} keys, median ${median(r.keyWaits).toFixed(0)} ms, ${r.keyWaits.filter((w) => w > TASK_LIMIT_MS).length} over ${TASK_LIMIT_MS} ms`,
    );
  } finally {
    server.close();
    await rm(dir, { recursive: true, force: true });
  }
}

async function main() {
  console.log(`Velmio file benchmark (${load()})`);
  const browser = await launchChromium();
  try {
    console.log(`Chromium ${browser.version()}`);
    const memory = new PeakMemory(await browser.newBrowserCDPSession());
    if (!SKIP_CRYPTO) await cryptoSection(browser, memory);
    if (!SKIP_UPLOAD) await uploadSection(browser, memory);
  } finally {
    await browser.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
