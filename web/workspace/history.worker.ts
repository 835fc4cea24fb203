// Fetches a channel's history off the page's thread: a long history is megabytes of JSON, and
// reading and parsing it would hold the page for a long time. The records go back in slices.
interface HistoryRequest {
  url: string;
  headers: Record<string, string>;
}

const SLICE = 100;

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<HistoryRequest>) => void) | null;
  postMessage: (message: unknown) => void;
};

scope.onmessage = async (event) => {
  const { url, headers } = event.data;
  try {
    const res = await fetch(url, { method: 'GET', headers });
    if (res.status < 200 || res.status > 299) {
      let text = res.statusText;
      try {
        const data = await res.json();
        if (data && typeof data.message === 'string' && data.message !== '') text = data.message;
      } catch {
        // A body that is not JSON leaves the status text.
      }
      scope.postMessage({ error: text });
      return;
    }
    const body: unknown = res.status === 204 ? undefined : await res.json();
    if (!Array.isArray(body)) {
      scope.postMessage({ done: true, whole: body });
      return;
    }
    for (let i = 0; i < body.length; i += SLICE) scope.postMessage({ records: body.slice(i, i + SLICE) });
    scope.postMessage({ done: true });
  } catch (err) {
    scope.postMessage({ error: err instanceof Error ? err.message : String(err) });
  }
};

// A module, so its names stay its own.
export {};
