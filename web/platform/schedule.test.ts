import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FrameThrottle, nextWorkTask } from './schedule';

// Frames are drawn by hand: the stub requestAnimationFrame keeps callbacks until `drawFrame`.
let frames: Array<(() => void) | null>;
const drawFrame = () => {
  const due = frames;
  frames = [];
  for (const callback of due) callback?.();
};
// A few turns of the real event loop, enough for a message-port task to arrive.
const turns = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setImmediate(resolve));
};

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (callback: () => void) => frames.push(callback));
  vi.stubGlobal('cancelAnimationFrame', (id: number) => (frames[id - 1] = null));
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('nextWorkTask', () => {
  it('runs slices in tasks while frames keep up, waits for a frame once one is overdue, and goes on without frames', async () => {
    const ran: string[] = [];
    // The first slice after a pause starts a frame's time.
    nextWorkTask(() => ran.push('first'));
    await turns();
    expect(ran).toEqual(['first']);

    // 25 ms of slices and no frame drawn: the next slice waits for one.
    vi.advanceTimersByTime(25);
    nextWorkTask(() => ran.push('after a frame'));
    await turns();
    expect(ran).toEqual(['first']);
    drawFrame();
    await turns();
    expect(ran).toEqual(['first', 'after a frame']);

    // Right after a frame, slices run at once again.
    nextWorkTask(() => ran.push('same frame'));
    await turns();
    expect(ran).toEqual(['first', 'after a frame', 'same frame']);

    // A page that draws no frames (hidden) still gets its slices, at a slower pace.
    vi.advanceTimersByTime(25);
    nextWorkTask(() => ran.push('no frames'));
    vi.advanceTimersByTime(99);
    await turns();
    expect(ran).toHaveLength(3);
    vi.advanceTimersByTime(1);
    await turns();
    expect(ran.at(-1)).toBe('no frames');
  });

  // A shown page whose frames are slow for the engine's own reasons (a web view compositing off
  // its thread) goes on after a frame's time; only a hidden page keeps the slow pace.
  it.each([
    ['visible', 20],
    ['hidden', 100],
  ])('on a %s page, waits for an overdue frame at most %i ms', async (visibilityState, waited) => {
    vi.stubGlobal('document', { visibilityState });
    // Its own copy of the module: no frame watched or drawn yet.
    vi.resetModules();
    const { nextWorkTask } = await import('./schedule');
    const ran: string[] = [];
    nextWorkTask(() => ran.push('first'));
    await turns();
    vi.advanceTimersByTime(25);
    nextWorkTask(() => ran.push('without a frame'));
    vi.advanceTimersByTime(waited - 1);
    await turns();
    expect(ran).toEqual(['first']);
    vi.advanceTimersByTime(1);
    await turns();
    expect(ran).toEqual(['first', 'without a frame']);
  });

  it('can be cancelled while it waits for the frame', async () => {
    const ran: string[] = [];
    nextWorkTask(() => ran.push('first'));
    await turns();
    vi.advanceTimersByTime(25);
    const cancel = nextWorkTask(() => ran.push('cancelled'));
    cancel();
    drawFrame();
    vi.advanceTimersByTime(200);
    await turns();
    expect(ran).toEqual(['first']);
  });
});

describe('FrameThrottle', () => {
  it('runs at a frame, at most once every so often, and at once when told', () => {
    let runs = 0;
    const throttle = new FrameThrottle(50, () => runs++);
    throttle.request();
    throttle.request();
    expect(runs).toBe(0);
    drawFrame();
    expect(runs).toBe(1);

    // Asked again 10 ms later: it waits out the 50 ms, then for a frame.
    vi.advanceTimersByTime(10);
    throttle.request();
    drawFrame();
    expect(runs).toBe(1);
    vi.advanceTimersByTime(40);
    expect(runs).toBe(1);
    drawFrame();
    expect(runs).toBe(2);

    // `now` runs in place of a waiting run; `cancel` drops one.
    throttle.request();
    throttle.now();
    vi.advanceTimersByTime(100);
    drawFrame();
    expect(runs).toBe(3);
    throttle.request();
    throttle.cancel();
    vi.advanceTimersByTime(100);
    drawFrame();
    expect(runs).toBe(3);
  });
});

describe('nextTask under Node', () => {
  it('holds the process with its port only while a callback is queued', async () => {
    vi.resetModules();
    const { nextTask } = await import('./schedule');
    const heldPorts = () => process.getActiveResourcesInfo().filter((r) => r === 'MessagePort').length;
    const idle = heldPorts();
    const seen: number[] = [];
    for (let round = 0; round < 2; round++) {
      const ran = new Promise<void>((resolve) => nextTask(resolve));
      seen.push(heldPorts());
      await ran;
      seen.push(heldPorts());
    }
    expect(seen).toEqual([idle + 1, idle, idle + 1, idle]);
  });
});
