// Server answers failed on purpose, and the lines that say so.
import type { Page, Request, Route } from 'playwright-core';

/** A route that answers 500 (with the reason "Server trouble") while `failing` is set, and passes everything else on. */
export function failWhile(page: Page, method: string, path: RegExp, state: { failing: boolean }) {
  return page.route(
    (url) => path.test(url.pathname),
    (route: Route, request: Request) =>
      state.failing && request.method() === method
        ? route.fulfill({ status: 500, json: { message: 'Server trouble' } })
        : route.fallback(),
  );
}

export const alertWith = (page: Page, text: string) => page.getByRole('alert').filter({ hasText: text });

/** The page's alerts, in the order they came; each is dismissed as it comes. */
export function dismissedAlerts(page: Page): string[] {
  const seen: string[] = [];
  page.on('dialog', (dialog) => {
    seen.push(dialog.message());
    void dialog.dismiss();
  });
  return seen;
}
