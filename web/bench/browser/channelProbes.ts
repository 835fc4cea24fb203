// In-page probes of the busy-channel benchmark, shared by the Chromium rounds and the desktop
// window. They run inside the page (handed over as source text), so they use nothing but the web
// platform, and they work on any build of the timeline: one that keeps every row in the document
// (hiding those a search leaves out) and one that draws only the rows on screen.
//
// Every time ends at a painted frame: a check made in a frame's animation callback sees what that
// frame draws, and a message posted from it arrives once the frame has been rendered.

interface ScreenRows {
  __rowsOnScreen: (timeline: Element) => Element[];
}

/**
 * Runs in the page before the other probes: window.__rowsOnScreen(timeline), the timeline's rows
 * that are on screen, top to bottom. Rows stand in document order, so the first is found by halving.
 */
export const SCREEN_ROWS = () => {
  (window as unknown as ScreenRows).__rowsOnScreen = (timeline: Element): Element[] => {
    const rows = timeline.querySelectorAll('.msg');
    const view = timeline.getBoundingClientRect();
    let lo = 0;
    let hi = rows.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (rows[mid]!.getBoundingClientRect().bottom <= view.top) lo = mid + 1;
      else hi = mid;
    }
    const out: Element[] = [];
    for (let i = lo; i < rows.length; i++) {
      const rect = rows[i]!.getBoundingClientRect();
      if (rect.top >= view.bottom) break;
      if (rect.height > 0) out.push(rows[i]!);
    }
    return out;
  };
};

/** What the open waits for: the channel's messages, oldest first, as the timeline lists them. */
export interface OpenExpectation {
  count: number;
  /** Every shown text starts with this once decrypted. */
  decryptedPrefix: string;
  /** The oldest message's text: with nothing scrolled, the first row of the finished timeline. */
  firstText: string;
}

/** Page clock times (performance.now) of one open, in window.__open. */
export interface OpenState {
  clickAt?: number;
  /** The first frame showing rows, every one of them on screen decrypted. */
  firstRowsAt?: number;
  /** The first frame showing the finished timeline: every message decrypted, the oldest on top. */
  doneAt?: number;
  /** Rows on screen at the last check, and how many of them were decrypted. */
  onScreen: number;
  decryptedOnScreen: number;
}

/**
 * Runs in the page before the click on the channel; fills window.__open and resolves the promise
 * window.__openDone with it once the timeline is finished.
 */
export const WATCH_OPEN = (expected: OpenExpectation) => {
  const w = window as unknown as { __open: OpenState; __openDone: Promise<OpenState> };
  const state: OpenState = (w.__open = { onScreen: 0, decryptedOnScreen: 0 });
  let finish: (s: OpenState) => void = () => undefined;
  w.__openDone = new Promise((resolve) => (finish = resolve));
  document.addEventListener('click', (e) => (state.clickAt ??= e.timeStamp), { capture: true, once: true });

  const rowsOnScreen = (window as unknown as ScreenRows).__rowsOnScreen;
  const bodyText = (row: Element) => row.querySelector('.msg-body')?.textContent ?? '';

  const check = (): boolean => {
    const timeline = document.querySelector('.timeline');
    if (!timeline) return false;
    const shown = rowsOnScreen(timeline);
    const decrypted = shown.filter((row) => bodyText(row).startsWith(expected.decryptedPrefix)).length;
    state.onScreen = shown.length;
    state.decryptedOnScreen = decrypted;
    if (shown.length === 0 || decrypted < shown.length) return false;
    // Whatever rows these are (still arriving, or the oldest with the rest still being opened),
    // this frame is the first to show rows that can be read.
    if (state.firstRowsAt === undefined) afterFrame((t) => (state.firstRowsAt ??= t));
    if (bodyText(shown[0]!) !== expected.firstText) return false;
    // A timeline that draws only what is on screen says when it is still working (aria-busy);
    // one that keeps every row shows them all.
    const busy = timeline.getAttribute('aria-busy');
    if (busy !== null) {
      if (busy !== 'false') return false;
    } else {
      const bodies = timeline.querySelectorAll('.msg-body');
      if (bodies.length < expected.count) return false;
      for (const b of bodies) if (!b.textContent?.startsWith(expected.decryptedPrefix)) return false;
    }
    afterFrame((t) => {
      state.firstRowsAt ??= t;
      state.doneAt = t;
      finish(state);
    });
    return true;
  };

  // The time once the current frame has been rendered.
  const afterFrame = (then: (t: number) => void) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => then(performance.now());
    channel.port2.postMessage(null);
  };

  // Checked in the frame after anything in the page changed, and never more than once a frame.
  let scheduled = false;
  let finished = false;
  const onFrame = () => {
    scheduled = false;
    if (finished) return;
    if (check()) {
      finished = true;
      observer.disconnect();
    }
  };
  const observer = new MutationObserver(() => {
    if (scheduled || finished) return;
    scheduled = true;
    requestAnimationFrame(onFrame);
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
};

/** One key: what the person waits for, in ms from the key event. */
export interface Stroke {
  /** Until the page's own handling of the key's input has finished. */
  handled: number;
  /** Until the next painted frame. */
  frame: number;
  /** Until the painted frame that shows the result (the filtered rows; for the composer, the letter). */
  result: number;
  /** Main-thread work until then, as seen from the page: the handling and each frame's rendering. */
  pageWork: number;
}

/**
 * What each key must show: for a search, the texts of the rows the query keeps, in order (the
 * first of them suffice, as many as fit on screen); null for the composer, where the next frame
 * shows the letter.
 */
export type KeyExpectation = string[] | null;

/**
 * Runs in the page before the keys are typed: for key i (in typing order) notes a Stroke in
 * window.__keys once the frame showing `expected[i]` has been rendered. window.__keyDone(n)
 * resolves once n strokes are noted.
 */
export const WATCH_KEYS = (expected: KeyExpectation[]) => {
  type Plan = { expected: KeyExpectation[]; typed: number; waiters: Array<() => void> };
  const w = window as unknown as {
    __keys: Stroke[];
    __keyPlan?: Plan;
    __keyDone: (n: number) => Promise<Stroke[]>;
  };
  const installed = w.__keyPlan !== undefined;
  const plan: Plan = (w.__keyPlan = { expected, typed: 0, waiters: [] });
  w.__keys = [];
  w.__keyDone = (n) =>
    new Promise((resolve) => {
      const test = () => (w.__keys.length >= n ? (resolve(w.__keys), true) : false);
      if (!test()) plan.waiters.push(() => void test());
    });
  // A second call only sets the new plan: the listeners below read the current one.
  if (installed) return;

  const noted = (stroke: Stroke) => {
    w.__keys.push(stroke);
    for (const wake of w.__keyPlan!.waiters.splice(0)) wake();
  };
  const rowsOnScreen = (window as unknown as ScreenRows).__rowsOnScreen;
  const showsResult = (want: KeyExpectation): boolean => {
    if (want === null) return true;
    const timeline = document.querySelector('.timeline');
    if (!timeline) return false;
    const rows = rowsOnScreen(timeline);
    const shown = rows.map((row) => row.querySelector('.msg-body')?.textContent ?? '');
    if (want.length === 0) return shown.length === 0;
    if (shown.length === 0 || !shown.every((text, i) => text === want[i])) return false;
    // Every row the query keeps is on screen, or the rows fill it (less than a row's room below).
    const bottom = rows.at(-1)!.getBoundingClientRect().bottom;
    return shown.length >= want.length || bottom >= timeline.getBoundingClientRect().bottom - 90;
  };

  let pending: { start: number; want: KeyExpectation } | null = null;
  document.addEventListener(
    'keydown',
    (e) => {
      const p = w.__keyPlan!;
      pending = { start: e.timeStamp, want: p.expected[p.typed++] ?? null };
    },
    { capture: true },
  );
  // Registered on window, so it runs after the page's own input handling has finished.
  window.addEventListener('input', () => {
    const key = pending;
    pending = null;
    if (!key) return;
    const handled = performance.now() - key.start;
    const stroke: Stroke = { handled, frame: 0, result: 0, pageWork: handled };
    let first = true;
    const onFrame = () => {
      const frameStart = performance.now();
      const done = showsResult(key.want);
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        const now = performance.now();
        stroke.pageWork += now - frameStart;
        if (first) {
          first = false;
          stroke.frame = now - key.start;
        }
        if (!done) return void requestAnimationFrame(onFrame);
        stroke.result = now - key.start;
        noted(stroke);
      };
      channel.port2.postMessage(null);
    };
    requestAnimationFrame(onFrame);
  });
};

/** Installed before the page's own script: every long animation frame (over 50 ms) of the page's life. */
export const LONG_FRAME_RECORDER = () => {
  const w = window as unknown as {
    __longFrames: Array<{ start: number; duration: number; blocking: number; scripts: string[]; rendering: number }>;
  };
  w.__longFrames = [];
  if (!PerformanceObserver.supportedEntryTypes?.includes('long-animation-frame')) return;
  interface ScriptTiming {
    duration: number;
    invoker?: string;
    sourceFunctionName?: string;
    sourceCharPosition?: number;
  }
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      const frame = e as PerformanceEntry & {
        blockingDuration?: number;
        renderStart?: number;
        scripts?: ScriptTiming[];
      };
      // The frame's longest scripts, and how long its rendering took: what --profile prints.
      const scripts = [...(frame.scripts ?? [])]
        .sort((a, b) => b.duration - a.duration)
        .slice(0, 3)
        .map(
          (s) =>
            `${Math.round(s.duration)} ms ${s.invoker ?? ''} ${s.sourceFunctionName ?? ''}@${s.sourceCharPosition ?? ''}`,
        );
      const rendering = frame.renderStart ? e.startTime + e.duration - frame.renderStart : 0;
      w.__longFrames.push({
        start: e.startTime,
        duration: e.duration,
        blocking: frame.blockingDuration ?? 0,
        scripts,
        rendering,
      });
    }
  }).observe({ type: 'long-animation-frame', buffered: true });
};
