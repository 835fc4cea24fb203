// The deadlines of the page's requests and the timings of its realtime links, which the page's
// services hand to everything that asks the server. They are the defaults; a test of the whole
// product, which has no other way into a page, stores shorter ones before the page starts.
import { DEFAULT_LINK_TIMINGS, type LinkTimings } from '../wire/realtimeLink';
import { DEFAULT_REQUEST_DEADLINES, type RequestDeadlines } from '../wire/request';

/** Where a test stores its timings: JSON with `requests` and `link`, each some of their fields. */
export const PAGE_TIMINGS_ENTRY = 'velmio.testTimings';

export interface PageTimings {
  requests: RequestDeadlines;
  link: LinkTimings;
}

/** Positive numbers of `stored` over the fields of `defaults`; anything else leaves the default. */
function over<T extends object>(defaults: Readonly<T>, stored: unknown): T {
  const fields = { ...defaults };
  if (stored === null || typeof stored !== 'object') return fields;
  for (const key of Object.keys(fields) as (keyof T)[]) {
    const value = (stored as Record<keyof T, unknown>)[key];
    if (typeof value === 'number' && value > 0) (fields as Record<keyof T, unknown>)[key] = value;
  }
  return fields;
}

/** The timings stored as `text` (JSON) over the defaults. */
export function timingsFrom(text: string | null): PageTimings {
  let stored: { requests?: unknown; link?: unknown } | null = null;
  try {
    const parsed: unknown = JSON.parse(text ?? 'null');
    if (parsed !== null && typeof parsed === 'object') stored = parsed;
  } catch {
    // Not JSON: the defaults.
  }
  return {
    requests: over(DEFAULT_REQUEST_DEADLINES, stored?.requests),
    link: over(DEFAULT_LINK_TIMINGS, stored?.link),
  };
}

/** The timings this page starts with. */
export function storedTimings(): PageTimings {
  let text: string | null = null;
  try {
    text = globalThis.localStorage?.getItem(PAGE_TIMINGS_ENTRY) ?? null;
  } catch {
    // Storage that cannot be read holds nothing.
  }
  return timingsFrom(text);
}
