// The offline worker is optional: the page works the same without it, so registration waits until
// the page has loaded (it must not compete with the first render) and its failures are dropped.
export function registerServiceWorker(): void {
  if (!('serviceWorker' in navigator)) return;
  window.addEventListener('load', () => {
    try {
      navigator.serviceWorker.register('/sw.js').catch(() => undefined);
    } catch {
      // Some platforms throw instead of rejecting (for example in an insecure context).
    }
  });
}
