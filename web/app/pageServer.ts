// The page's way to its server: the REST operations and the realtime links' settings, with the
// timings the page started with. The page's services are made of these.
import { serverApi } from '../wire/api';
import type { RealtimeSettings } from '../wire/realtimeLink';
import type { RequestDeadlines } from '../wire/request';
import { storedTimings } from './pageTimings';

const timings = storedTimings();

export const pageDeadlines: Readonly<RequestDeadlines> = timings.requests;

/** The server's operations as the page's screens use them. */
export const pageApi = serverApi(pageDeadlines);

/** What every realtime link of the page is given: one memory of the server for them all. */
export const pageRealtime: RealtimeSettings = { timings: timings.link, server: { periodic: false } };
