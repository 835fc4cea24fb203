// Work put off until the page has had its turn: the next task, or the next frame. Each returns
// its cancellation.

export type Cancel = () => void;

/**
 * Runs the callback in a task of its own, after those already queued. A message port rather than
 * a timer: nested timers wait at least 4 ms each, which a long run of slices would add up.
 */
export function nextTask(callback: () => void): Cancel {
  if (typeof MessageChannel === 'undefined') {
    const id = setTimeout(callback, 0);
    return () => clearTimeout(id);
  }
  const channel = new MessageChannel();
  let cancelled = false;
  channel.port1.onmessage = () => {
    channel.port1.close();
    if (!cancelled) callback();
  };
  channel.port2.postMessage(null);
  return () => {
    cancelled = true;
    channel.port1.close();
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
