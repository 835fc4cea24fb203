// Fetches channel histories off the page's thread: a long history is megabytes of JSON. The answer
// is read as it arrives and cut into its records' own texts, which go back in slices while the rest
// is still arriving. Flat texts are quick to hand over, unlike parsed records: the page parses a
// slice in a moment and passes each record's bytes on to the workers that open messages.
import { sendRequest } from '../wire/request';
import { JsonArrayStream } from './jsonArrayStream';

export type HistoryRequest = { load: number; url: string; headers: Record<string, string> } | { cancel: number };

export type HistoryReply =
  /** Records as their JSON texts, and the same texts as UTF-8 bytes, each in a buffer of its own. */
  | { id: number; records: string[]; bytes: Uint8Array[] }
  /** The end of an array answer; `whole` instead when the answer is not an array. */
  | { id: number; done: true; whole?: unknown }
  | { id: number; error: string };

// Records per slice at most: enough that a slice is worth a message, few enough that the page
// starts on the first ones soon. What a read of the answer completes goes out at once.
const SLICE = 32;

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<HistoryRequest>) => void) | null;
  postMessage: (message: HistoryReply, transfer?: Transferable[]) => void;
};

const running = new Map<number, AbortController>();
const decoder = new TextDecoder();

async function load(id: number, url: string, headers: Record<string, string>, signal: AbortSignal): Promise<void> {
  // A failed answer rejects with its failure text, which the caller below passes on.
  const res = await sendRequest(url, { method: 'GET', headers, signal });
  if (res.status === 204 || !res.body) {
    scope.postMessage({ id, done: true, whole: undefined });
    return;
  }
  const stream = new JsonArrayStream();
  let records: string[] = [];
  let bytes: Uint8Array[] = [];
  const send = () => {
    scope.postMessage(
      { id, records, bytes },
      bytes.map((b) => b.buffer as ArrayBuffer),
    );
    records = [];
    bytes = [];
  };
  const reader = res.body.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    for (const record of stream.push(value)) {
      records.push(decoder.decode(record));
      bytes.push(record);
      if (records.length >= SLICE) send();
    }
    if (records.length > 0) send();
  }
  const end = stream.end();
  scope.postMessage(end ? { id, done: true, whole: end.whole } : { id, done: true });
}

scope.onmessage = (event) => {
  const request = event.data;
  if ('cancel' in request) {
    running.get(request.cancel)?.abort();
    running.delete(request.cancel);
    return;
  }
  const { load: id, url, headers } = request;
  const control = new AbortController();
  running.set(id, control);
  load(id, url, headers, control.signal)
    .catch((err: unknown) => {
      if (!control.signal.aborted) scope.postMessage({ id, error: err instanceof Error ? err.message : String(err) });
    })
    .finally(() => running.delete(id));
};
