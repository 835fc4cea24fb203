// Shorter deadlines and link timings for the pages of a browser test or benchmark: stored where
// the page reads them as it starts, by a script that runs before the page's own.
import { PAGE_TIMINGS_ENTRY } from '../app/pageTimings';
import type { LinkTimings } from '../wire/realtimeLink';
import type { RequestDeadlines } from '../wire/request';

export interface TestTimings {
  requests?: Partial<RequestDeadlines>;
  link?: Partial<LinkTimings>;
}

/**
 * The init script (for `addInitScript`) that stores `timings` for every page of a context; a
 * document that has no storage of its own (the blank one a page starts as) is passed over.
 */
export const timingsScript = (timings: TestTimings): string =>
  `try { localStorage.setItem(${JSON.stringify(PAGE_TIMINGS_ENTRY)}, ${JSON.stringify(JSON.stringify(timings))}); } catch {}`;
