// A channel's message history, newest first, as `api.listMessages` answers it. Where workers exist
// the request runs in one, with the same headers, so a long history never holds the page; its
// records are handed on in slices while the answer is still arriving.
import { api } from '../wire/api';
import type { Message } from '../wire/records';
import { API_PREFIX, apiPath, requestHeaders } from '../wire/request';
import { getClientId, getToken } from '../wire/session';
import type { HistoryReply, HistoryRequest } from './history.worker';

export interface HistoryOptions {
  /**
   * Called with each slice of records as it arrives (newest first), with each record's own JSON
   * text as UTF-8 bytes, in a buffer of its own.
   */
  onSlice?: (records: Message[], bytes: Uint8Array[]) => void;
  /** Stops the request; the promise then fails. */
  signal?: AbortSignal;
}

interface Pending {
  records: Message[];
  options: HistoryOptions;
  resolve: (records: Message[]) => void;
  reject: (err: unknown) => void;
  fallBack: () => void;
}

// The one worker, made on first use; null once the platform has none or it failed.
let worker: Worker | null | undefined;
const pending = new Map<number, Pending>();
let nextId = 1;

function cancel(id: number): void {
  pending.delete(id);
  worker?.postMessage({ cancel: id } satisfies HistoryRequest);
}

function stopWorker(): void {
  worker?.terminate();
  worker = null;
  const waiting = [...pending.values()];
  pending.clear();
  for (const p of waiting) p.fallBack();
}

function historyWorker(): Worker | null {
  if (worker !== undefined) return worker;
  if (typeof Worker === 'undefined') return (worker = null);
  try {
    worker = new Worker(new URL('./history.worker.ts', import.meta.url), { type: 'module', name: 'velmio-history' });
  } catch {
    return (worker = null);
  }
  worker.onmessage = (event: MessageEvent<HistoryReply>) => {
    const reply = event.data;
    const load = pending.get(reply.id);
    if (!load) return;
    if ('records' in reply) {
      let records: Message[];
      try {
        records = reply.records.map((text) => JSON.parse(text) as Message);
      } catch (err) {
        cancel(reply.id);
        load.reject(err);
        return;
      }
      for (const record of records) load.records.push(record);
      load.options.onSlice?.(records, reply.bytes);
      return;
    }
    pending.delete(reply.id);
    if ('error' in reply) load.reject(new Error(reply.error));
    else load.resolve('whole' in reply ? (reply.whole as Message[]) : load.records);
  };
  // A worker that cannot start or answer: its requests are made again from here.
  worker.onerror = worker.onmessageerror = stopWorker;
  return worker;
}

/** Starts the worker ahead of the first history, so opening a channel does not wait for it. */
export function startHistoryWorker(): void {
  historyWorker();
}

export function loadHistory(channelId: string, options: HistoryOptions = {}): Promise<Message[]> {
  const { signal } = options;
  if (signal?.aborted) return Promise.reject(signal.reason);
  const target = historyWorker();
  if (!target) return api.listMessages(channelId);
  let url: string;
  try {
    url = new URL(`${API_PREFIX}${apiPath`/channels/${channelId}/messages`}`, location.href).href;
  } catch (err) {
    return Promise.reject(err);
  }
  const id = nextId++;
  return new Promise<Message[]>((resolve, reject) => {
    const done = () => signal?.removeEventListener('abort', onAbort);
    const onAbort = () => {
      if (!pending.has(id)) return;
      cancel(id);
      done();
      reject(signal!.reason);
    };
    pending.set(id, {
      records: [],
      options,
      resolve: (records) => {
        done();
        resolve(records);
      },
      reject: (err) => {
        done();
        reject(err);
      },
      fallBack: () => {
        done();
        api.listMessages(channelId).then(resolve, reject);
      },
    });
    signal?.addEventListener('abort', onAbort);
    target.postMessage({ load: id, url, headers: requestHeaders(getToken(), getClientId()) } satisfies HistoryRequest);
  });
}
