// A channel record and a realtime link the test drives, for the channel session's and view's tests.
import type { Channel } from '../../wire/records';

export const channel = (id: string, fields: Partial<Channel> = {}): Channel => ({
  id,
  name: `room-${id}`,
  kind: 'public',
  min_profile: 'STRONG',
  current_epoch: 1,
  created_by: 'u-owner',
  history_mode: 'full_history',
  max_retention_secs: 0,
  ...fields,
});

/** Stands in for `WebSocket`: every link made is kept in `all`, and frames arrive by `receive`. */
export class FakeSocket {
  static all: FakeSocket[] = [];
  /** How a frame is handed over; a component's test wraps it in act(). */
  static deliver = (hand: () => void) => hand();
  onmessage: ((event: { data: unknown }) => void) | null = null;
  closed = false;
  constructor(readonly url: string) {
    FakeSocket.all.push(this);
  }
  close() {
    this.closed = true;
  }
  /** A frame from the server: a text arrives as it is, anything else as its JSON. */
  receive(data: unknown) {
    FakeSocket.deliver(() => this.onmessage?.({ data: typeof data === 'string' ? data : JSON.stringify(data) }));
  }
}
