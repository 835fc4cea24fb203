import { checkForUpdate, type UpdateStatus } from './release';

export const UPDATE_CHECK_PERIOD_MS = 15 * 60 * 1000;

/**
 * Checks now, on every tick of `periodMs` and whenever the page becomes visible again; reports
 * each non-null status. The returned function stops the watch and drops results still in flight.
 * `check` is the release check and build probe together; a test hands in its own.
 */
export function watchForUpdates(
  onStatus: (status: UpdateStatus) => void,
  periodMs: number = UPDATE_CHECK_PERIOD_MS,
  check: () => Promise<UpdateStatus | null> = checkForUpdate,
): () => void {
  let stopped = false;
  const checkOnce = () => {
    if (stopped) return;
    check().then(
      (status) => {
        if (status && !stopped) onStatus(status);
      },
      () => {},
    );
  };
  const onVisibility = () => {
    if (document.visibilityState === 'visible') checkOnce();
  };

  checkOnce();
  const timer = setInterval(checkOnce, periodMs);
  const hasDocument = typeof document !== 'undefined';
  if (hasDocument) document.addEventListener('visibilitychange', onVisibility);
  return () => {
    stopped = true;
    clearInterval(timer);
    if (hasDocument) document.removeEventListener('visibilitychange', onVisibility);
  };
}
