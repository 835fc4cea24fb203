// A channel's message history, newest first, as `api.listMessages` answers it. Where workers exist
// the request runs in one, with the same headers, so a long history never holds the page.
import { api, type Message } from '../app/api';
import { apiPath, clientHeaders, getToken } from '../app/client';

interface Reply {
  records?: Message[];
  done?: boolean;
  whole?: unknown;
  error?: string;
}

export function loadHistory(channelId: string): Promise<Message[]> {
  if (typeof Worker === 'undefined') return api.listMessages(channelId);
  let url: string;
  try {
    url = new URL(`/api/v1${apiPath`/channels/${channelId}/messages`}`, location.href).href;
  } catch (err) {
    return Promise.reject(err);
  }
  const token = getToken();
  const headers: Record<string, string> = {
    'content-type': 'application/json',
    ...clientHeaders(),
    ...(token ? { authorization: `Bearer ${token}` } : {}),
  };
  return new Promise((resolve, reject) => {
    let worker: Worker;
    try {
      worker = new Worker(new URL('./history.worker.ts', import.meta.url), { type: 'module', name: 'velmio-history' });
    } catch {
      api.listMessages(channelId).then(resolve, reject);
      return;
    }
    const records: Message[] = [];
    worker.onmessage = (event: MessageEvent<Reply>) => {
      const reply = event.data;
      if (reply.records) {
        for (const record of reply.records) records.push(record);
        return;
      }
      worker.terminate();
      if (reply.error !== undefined) reject(new Error(reply.error));
      else resolve('whole' in reply ? (reply.whole as Message[]) : records);
    };
    // A worker that cannot start or answer: the same request from here.
    worker.onerror = worker.onmessageerror = () => {
      worker.terminate();
      api.listMessages(channelId).then(resolve, reject);
    };
    worker.postMessage({ url, headers });
  });
}
