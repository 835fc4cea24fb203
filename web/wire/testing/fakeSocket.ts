// Stands in for the page's WebSocket under the realtime link: every socket made is kept in `all`,
// it opens on its own a moment after it is made (unless a test opens it), frames from the server
// arrive by `receive`, and frames sent on it are kept.

const CONNECTING = 0;
const OPEN = 1;
const CLOSED = 3;

export class FakeSocket {
  static readonly CONNECTING = CONNECTING;
  static readonly OPEN = OPEN;
  static readonly CLOSING = 2;
  static readonly CLOSED = CLOSED;
  static all: FakeSocket[] = [];
  /** Whether a new socket opens by itself once the current task is done. */
  static autoOpen = true;
  /** How a frame or an event is handed over; a component's test wraps it in act(). */
  static deliver = (hand: () => void) => hand();

  /** Resets the list of sockets and the defaults; for a test's `beforeEach`. */
  static reset(): void {
    FakeSocket.all = [];
    FakeSocket.autoOpen = true;
    FakeSocket.deliver = (hand) => hand();
  }

  /** The most recent socket. */
  static get last(): FakeSocket {
    const socket = FakeSocket.all.at(-1);
    if (!socket) throw new Error('no socket was made');
    return socket;
  }

  readyState = CONNECTING;
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: ((event: { code: number }) => void) | null = null;
  /** Frames sent on this socket, parsed. */
  readonly sent: Array<Record<string, unknown>> = [];

  constructor(readonly url: string) {
    FakeSocket.all.push(this);
    // Opened outside `deliver`: nothing on screen changes when a link first opens.
    if (FakeSocket.autoOpen) queueMicrotask(() => this.readyState === CONNECTING && this.opened());
  }

  get closed(): boolean {
    return this.readyState === CLOSED;
  }

  send(text: string): void {
    if (this.readyState !== OPEN) throw new Error('InvalidStateError: the socket is not open');
    this.sent.push(JSON.parse(text) as Record<string, unknown>);
  }

  /** Closed by the page: no event follows, as the page has let go of it. */
  close(): void {
    this.readyState = CLOSED;
  }

  open(): void {
    FakeSocket.deliver(() => this.opened());
  }

  private opened(): void {
    this.readyState = OPEN;
    this.onopen?.({});
  }

  /** A frame from the server: a text arrives as it is, anything else as its JSON. */
  receive(data: unknown): void {
    FakeSocket.deliver(() => this.onmessage?.({ data: typeof data === 'string' ? data : JSON.stringify(data) }));
  }

  /** The server or the network ends the connection. */
  drop(code = 1006): void {
    if (this.readyState === CLOSED) return;
    this.readyState = CLOSED;
    FakeSocket.deliver(() => this.onclose?.({ code }));
  }

  /** The types of the frames sent, in order. */
  types(): unknown[] {
    return this.sent.map((frame) => frame.type);
  }
}
