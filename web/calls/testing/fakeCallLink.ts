// Stands in for a channel's realtime link as the call controls use it: frames from the server
// arrive by `receive`, frames sent on it are kept, and holds are counted. As the real link, once
// every holder has let go it is closed for good, and what is sent on it then is dropped.
import type { RealtimeFrameData } from '../../wire/realtimeLink';
import type { CallLink } from '../callControls';

export class FakeCallLink implements CallLink {
  /** Every link made, newest last; for a test's `beforeEach` to empty. */
  static made: FakeCallLink[] = [];
  /** Frames sent on this link, as the server would read them. */
  readonly sent: Array<Record<string, unknown>> = [];
  holders = 0;
  private closed = false;
  private readonly handlers = new Map<string, Set<(frame: RealtimeFrameData) => void>>();

  constructor(readonly channelId: string) {
    FakeCallLink.made.push(this);
  }

  static get last(): FakeCallLink {
    const link = FakeCallLink.made.at(-1);
    if (!link) throw new Error('no link was made');
    return link;
  }

  hold(): () => void {
    if (this.closed) return () => {};
    this.holders++;
    let held = true;
    return () => {
      if (held && --this.holders === 0) this.closed = true;
      held = false;
    };
  }

  on(type: string, handler: (frame: RealtimeFrameData) => void): () => void {
    const set = this.handlers.get(type) ?? new Set();
    this.handlers.set(type, set);
    set.add(handler);
    return () => set.delete(handler);
  }

  send(frame: object): void {
    if (this.closed) return;
    this.sent.push(JSON.parse(JSON.stringify(frame)) as Record<string, unknown>);
  }

  /** A frame from the server on this link. */
  receive(frame: Record<string, unknown>): void {
    for (const handler of [...(this.handlers.get(String(frame.type)) ?? [])]) handler(frame as RealtimeFrameData);
  }

  types(): unknown[] {
    return this.sent.map((frame) => frame.type);
  }
}
