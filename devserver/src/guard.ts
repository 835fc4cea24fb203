// Event handlers of the server (socket events, upgrades, timers) run outside any request's error
// handling: an exception thrown from one would end the process, and with it every session.

/** Runs `handler`, writing any failure to the console instead of letting it reach the event loop. */
export function guarded<A extends unknown[]>(what: string, handler: (...args: A) => void): (...args: A) => void {
  return (...args: A) => {
    try {
      handler(...args);
    } catch (err) {
      console.error(`devserver: ${what} failed`, err);
    }
  };
}
