// Work put off until the thread has had its turn: the next task, or the next frame. Each returns
// its cancellation. The page's own code and its workers hand the thread back only through these.

export type Cancel = () => void;

// One port carries every hand-over, each message running the oldest callback still queued: a
// port for each would cost a new channel per task. Under Node a listening port keeps the process
// running: this one holds it only while a callback is queued.
type NodePort = MessagePort & { ref?: () => void; unref?: () => void };
let taskPort: { listening: NodePort; sending: MessagePort } | null = null;
const tasksDue: Array<{ callback: (() => void) | null }> = [];

function openTaskPort(): { listening: NodePort; sending: MessagePort } {
  const { port1, port2 } = new MessageChannel();
  const listening: NodePort = port1;
  listening.onmessage = () => {
    const task = tasksDue.shift();
    if (tasksDue.length === 0) listening.unref?.();
    task?.callback?.();
  };
  return { listening, sending: port2 };
}

/**
 * Runs the callback in a task of its own, after those already queued. A message port rather than
 * a timer: nested timers wait at least 4 ms each, which a long run of slices would add up.
 */
export function nextTask(callback: () => void): Cancel {
  if (typeof MessageChannel === 'undefined') {
    const id = setTimeout(callback, 0);
    return () => clearTimeout(id);
  }
  taskPort ??= openTaskPort();
  const task: { callback: (() => void) | null } = { callback };
  if (tasksDue.push(task) === 1) taskPort.listening.ref?.();
  taskPort.sending.postMessage(null);
  return () => {
    task.callback = null;
  };
}

/** Settles in a task of its own, so what is queued before it (input, rendering) runs first. */
export const yieldTask = (): Promise<void> => new Promise((resolve) => nextTask(resolve));

/** Runs the callback before the next frame is drawn; where there are no frames, a frame's time later. */
export function nextFrame(callback: () => void): Cancel {
  if (typeof requestAnimationFrame !== 'function') {
    const id = setTimeout(callback, 16);
    return () => clearTimeout(id);
  }
  const id = requestAnimationFrame(callback);
  return () => cancelAnimationFrame(id);
}

/**
 * Runs a redraw at a frame, at most once every `minMs` while redraws keep being asked for:
 * `request` asks for one (one waits at a time), `now` runs it at once in place of a waiting one,
 * `cancel` drops the waiting one.
 */
export class FrameThrottle {
  private ranAt = -Infinity;
  private cancelWaiting: Cancel | undefined;

  constructor(
    private readonly minMs: number,
    private readonly callback: () => void,
  ) {}

  request(): void {
    if (this.cancelWaiting) return;
    const run = () => {
      this.cancelWaiting = undefined;
      this.now();
    };
    const wait = this.ranAt + this.minMs - performance.now();
    if (wait <= 0) {
      this.cancelWaiting = nextFrame(run);
      return;
    }
    const timer = setTimeout(() => (this.cancelWaiting = nextFrame(run)), wait);
    this.cancelWaiting = () => clearTimeout(timer);
  }

  now(): void {
    this.cancel();
    this.ranAt = performance.now();
    this.callback();
  }

  cancel(): void {
    this.cancelWaiting?.();
    this.cancelWaiting = undefined;
  }
}

// The page's own background work (reading a history, opening its messages) runs in slices, one
// task each. The browser may run several queued tasks before it draws the next frame; once this
// long has passed since the last frame began, the next slice waits until a frame has been drawn,
// so that no frame waits long behind a run of slices.
const FRAME_WAIT_MS = 20;
// A page that draws no frames (hidden) still gets its work done, a slice at this pace.
const NO_FRAME_MS = 100;
// How long a slice of a shown page waits for an overdue frame. A frame that the page's own tasks
// held back begins well within this once they stop; where frames come slower for the engine's own
// reasons (a web view that composites slowly off this thread), waiting longer only idles this
// thread and stretches the page's work over many frames.
const FRAME_PATIENCE_MS = FRAME_WAIT_MS;
let frameAt = -Infinity;
let frameWatched = false;

// Notes when frames begin while background work goes on.
function watchFrames(): void {
  if (frameWatched) return;
  frameWatched = true;
  requestAnimationFrame(() => {
    frameWatched = false;
    frameAt = performance.now();
  });
}

const pageShown = () => typeof document !== 'undefined' && document.visibilityState === 'visible';

/**
 * Runs the callback in a task of its own as `nextTask` does; but in a task after the next frame
 * has been drawn when the current frame is overdue behind the tasks run since the last one (on a
 * shown page, at most a frame's time later).
 */
export function nextWorkTask(callback: () => void): Cancel {
  if (typeof requestAnimationFrame !== 'function') return nextTask(callback);
  const now = performance.now();
  if (!frameWatched) {
    // The first slice after a pause: its frame begins now.
    if (now - frameAt > NO_FRAME_MS) frameAt = now;
    watchFrames();
  }
  if (now - frameAt < FRAME_WAIT_MS) return nextTask(callback);
  let cancelTask: Cancel | undefined;
  const go = () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    // Posted from the frame's callback, the task runs once the frame has been drawn.
    cancelTask = nextTask(callback);
  };
  const frame = requestAnimationFrame(go);
  const timer = setTimeout(go, pageShown() ? FRAME_PATIENCE_MS : NO_FRAME_MS);
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    cancelTask?.();
  };
}

/** `yieldTask` for background work: settles by `nextWorkTask`. */
export const yieldWork = (): Promise<void> => new Promise((resolve) => nextWorkTask(resolve));
