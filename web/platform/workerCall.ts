// Calls into workers: the page sends a request with an id, the worker answers that id with a reply
// or with the text of what went wrong. Both ends are here: `WorkerPool` on the page, `serveCalls`
// in the worker's entry file.

/** A request on its way to a worker. */
export interface CallMessage<Request> {
  id: number;
  request: Request;
}

/** A worker's answer to the call with the same id. */
export type AnswerMessage<Reply> = { id: number; reply: Reply } | { id: number; error: string };

export interface WorkerPoolOptions<Request, Reply> {
  /** Workers made at once; 1 unless given. */
  size?: number;
  /** Calls one worker holds before answering; the rest wait on the page for the first free worker. Unbounded unless given. */
  perWorker?: number;
  /** Runs a call on the page: where no worker could be made, and every call after a worker failed. */
  here: (request: Request, signal?: AbortSignal) => Promise<Reply>;
  /** The text a call fails with when the worker holding it fails; without one, such calls run `here`. */
  lostError?: string;
  /** The buffers a request hands over to the worker rather than copies. */
  transfer?: (request: Request) => Transferable[];
}

interface Call<Request, Reply> {
  request: Request;
  signal?: AbortSignal;
  resolve: (reply: Reply) => void;
  reject: (err: unknown) => void;
}

interface PoolWorker {
  worker: Worker;
  inFlight: number;
}

const noLongerWanted = () => new DOMException('the call is no longer wanted', 'AbortError');

/**
 * A fixed set of workers fed from one queue. Should a worker fail (or none be made), every worker
 * ends and the calls run on the page from then on.
 */
export class WorkerPool<Request, Reply> {
  private readonly workers: PoolWorker[] = [];
  private readonly sent = new Map<number, Call<Request, Reply>>();
  private waiting: Call<Request, Reply>[] = [];
  private nextId = 1;
  private broken = false;
  private readonly perWorker: number;

  constructor(
    create: () => Worker,
    private readonly options: WorkerPoolOptions<Request, Reply>,
  ) {
    this.perWorker = options.perWorker ?? Infinity;
    try {
      for (let i = 0; i < (options.size ?? 1); i++) this.workers.push(this.attach(create()));
    } catch {
      this.fail();
    }
  }

  /**
   * The worker's reply, or its failure as an `Error` with the worker's text. A call whose signal
   * has aborted before it is sent is not sent, and fails.
   */
  call(request: Request, signal?: AbortSignal): Promise<Reply> {
    if (this.broken) return this.options.here(request, signal);
    return new Promise((resolve, reject) => {
      this.waiting.push({ request, signal, resolve, reject });
      this.feed();
    });
  }

  /** Ends every worker; the calls not answered yet fail, and later ones run on the page. */
  terminate(): void {
    this.broken = true;
    for (const { worker } of this.workers) worker.terminate();
    this.workers.length = 0;
    const unanswered = [...this.sent.values(), ...this.waiting];
    this.sent.clear();
    this.waiting = [];
    for (const call of unanswered) call.reject(new Error('the worker was stopped'));
  }

  private attach(worker: Worker): PoolWorker {
    const entry: PoolWorker = { worker, inFlight: 0 };
    worker.onmessage = (event: MessageEvent<AnswerMessage<Reply>>) => {
      const answer = event.data;
      const call = this.sent.get(answer.id);
      if (!call) return;
      this.sent.delete(answer.id);
      entry.inFlight--;
      if ('error' in answer) call.reject(new Error(answer.error));
      else call.resolve(answer.reply);
      this.feed();
    };
    worker.onerror = () => this.fail();
    worker.onmessageerror = () => this.fail();
    return entry;
  }

  private feed(): void {
    for (const owner of this.workers) {
      while (owner.inFlight < this.perWorker) {
        const call = this.waiting.shift();
        if (!call) return;
        if (call.signal?.aborted) {
          call.reject(noLongerWanted());
          continue;
        }
        const id = this.nextId++;
        owner.inFlight++;
        this.sent.set(id, call);
        const message: CallMessage<Request> = { id, request: call.request };
        owner.worker.postMessage(message, this.options.transfer?.(call.request) ?? []);
      }
    }
  }

  private fail(): void {
    this.broken = true;
    for (const { worker } of this.workers) worker.terminate();
    this.workers.length = 0;
    // The calls a worker held are lost with it; the waiting ones run here.
    const lost = [...this.sent.values()];
    this.sent.clear();
    const { here, lostError } = this.options;
    const runHere = (call: Call<Request, Reply>) => here(call.request, call.signal).then(call.resolve, call.reject);
    for (const call of lost) {
      if (lostError === undefined) runHere(call);
      else call.reject(new Error(lostError));
    }
    const waiting = this.waiting;
    this.waiting = [];
    for (const call of waiting) runHere(call);
  }
}

interface WorkerScope {
  onmessage: ((event: MessageEvent<CallMessage<unknown>>) => void) | null;
  postMessage: (message: AnswerMessage<unknown>, transfer: Transferable[]) => void;
}

/**
 * Answers the page's calls in a worker: each request goes to `handle`, and its reply (or the text
 * of its failure) goes back under the request's id. `transfer` names the buffers a reply hands over.
 */
export function serveCalls<Request, Reply>(
  handle: (request: Request) => Reply | Promise<Reply>,
  transfer?: (reply: Reply) => Transferable[],
): void {
  const scope = self as unknown as WorkerScope;
  scope.onmessage = async (event) => {
    const { id, request } = event.data;
    let answer: AnswerMessage<Reply>;
    let moved: Transferable[] = [];
    try {
      const reply = await handle(request as Request);
      answer = { id, reply };
      moved = transfer?.(reply) ?? [];
    } catch (err) {
      answer = { id, error: err instanceof Error ? err.message : String(err) };
    }
    scope.postMessage(answer, moved);
  };
}
