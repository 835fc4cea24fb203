// A channel's message history, newest first, as `api.listMessages` answers it, read while it
// arrives: a busy channel's history is megabytes, and its first records can be shown and opened
// long before the last ones are in. The answer is cut into its records as the bytes come, and
// each read's records are parsed in one go and handed on at once. (Reading it in a worker measured slower: every
// record then crosses to the page as well, and is parsed or copied twice.)
import { answers, checkAnswer } from '../wire/answers';
import type { Message } from '../wire/records';
import { API_PREFIX, apiPath, requestHeaders, sendRequest, type RequestDeadlines } from '../wire/request';
import { getClientId, getToken } from '../wire/session';
import { JsonArrayStream } from './jsonArrayStream';
import { yieldWork } from '../platform/schedule';

export interface HistoryOptions {
  /** Called with the records of each read as it arrives (newest first). */
  onSlice?: (records: Message[]) => void;
  /** Stops the request; the promise then fails. */
  signal?: AbortSignal;
  /** When the request is given up for want of an answer; the defaults unless given. */
  deadlines?: RequestDeadlines;
}

const decoder = new TextDecoder();
// Main-thread time of reading before the page gets a turn, and the most read at once.
const SLICE_MS = 8;
const PIECE_BYTES = 1 << 17;

/**
 * The history, with the same request, answer and failures as `api.listMessages`: a failed answer
 * fails with its text, and one that is not a list of message records fails as malformed, however
 * much of it was handed on before.
 */
export async function loadHistory(channelId: string, options: HistoryOptions = {}): Promise<Message[]> {
  const { signal, onSlice, deadlines } = options;
  signal?.throwIfAborted();
  const url = `${API_PREFIX}${apiPath`/channels/${channelId}/messages`}`;
  const res = await sendRequest(url, {
    method: 'GET',
    headers: requestHeaders(getToken(), getClientId()),
    signal,
    deadlines,
  });
  if (res.status === 204) return checkAnswer(answers.messages, undefined);
  if (!res.body) return checkAnswer(answers.messages, await res.json());
  const stream = new JsonArrayStream();
  const records: Message[] = [];
  const reader = res.body.getReader();
  let busy = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    // A read can hold megabytes (they pile up while the page is busy), and reads already waiting
    // resolve at once: it is taken in pieces, and the page gets its turn after every few
    // milliseconds of them.
    for (let at = 0; at < value.length; at += PIECE_BYTES) {
      if (busy >= SLICE_MS) {
        await yieldWork();
        signal?.throwIfAborted();
        busy = 0;
      }
      const started = performance.now();
      const run = stream.push(value.subarray(at, at + PIECE_BYTES));
      if (run) {
        const text = run.map((r) => decoder.decode(r)).join('');
        // Checked before anything of it is shown: the field paths count from this read's first record.
        const slice = checkAnswer(answers.messages, JSON.parse(`[${text}]`));
        for (const record of slice) records.push(record);
        onSlice?.(slice);
      }
      busy += performance.now() - started;
    }
  }
  const end = stream.end();
  return end ? checkAnswer(answers.messages, end.whole) : records;
}
