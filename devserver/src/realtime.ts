// The realtime link: single-use tickets, one WebSocket per open channel view, server events
// pushed to every socket of a channel, and call frames relayed to the channel's other sockets.
import { randomBytes } from 'node:crypto';
import type { IncomingMessage } from 'node:http';
import type { Duplex } from 'node:stream';
import { WebSocketServer, type RawData, type WebSocket } from 'ws';
import type { Clock } from './clock';
import { guarded } from './guard';
import { rawJsonAnswer } from './http';
import { MAX_JSON_DEPTH, nestedDeeperThan } from './jsonDepth';
import type { RealtimeFrame } from './store';

const TICKET_TTL_MS = 30_000;
const MAX_FRAME_BYTES = 1024 * 1024;
/**
 * Default for how often every open link gets a `ping` frame, the first one as it opens. A page that
 * hears them knows a silent link is dead; without them it cannot tell a dead idle link from a
 * quiet channel.
 */
export const DEFAULT_PING_MS = 20_000;
const PING = Buffer.from(JSON.stringify({ type: 'ping' }));
/** Default for the most bytes one link may have waiting to be sent. */
export const DEFAULT_MAX_QUEUED_BYTES = 16 * 1024 * 1024;

/** Frames that clients may send; the server stamps each with the sender's id. */
const CALL_FRAME_TYPES = new Set([
  'call-invite',
  'call-ringing',
  'call-busy',
  'call-accept',
  'call-end',
  'signal',
  'ice',
]);

interface Link {
  socket: WebSocket;
  userId: string;
  channelId: string;
}

export class Realtime {
  private tickets = new Map<string, { userId: string; expiresAt: number }>();
  private links = new Map<string, Set<Link>>();
  private wss = new WebSocketServer({ noServer: true, maxPayload: MAX_FRAME_BYTES });
  private pings: ReturnType<typeof setInterval> | undefined;

  /** `pingMs` 0 sends no pings, as a server that does not offer them. */
  constructor(
    private readonly clock: Clock,
    private readonly isMember: (userId: string, channelId: string) => boolean,
    private readonly maxQueuedBytes = DEFAULT_MAX_QUEUED_BYTES,
    private readonly pingMs = DEFAULT_PING_MS,
  ) {
    if (pingMs > 0) {
      this.pings = setInterval(() => {
        for (const set of this.links.values()) for (const link of set) this.send(link, PING);
      }, pingMs);
      this.pings.unref();
    }
  }

  issueTicket(userId: string): string {
    const now = this.clock.now();
    for (const [t, v] of this.tickets) if (v.expiresAt <= now) this.tickets.delete(t);
    const ticket = randomBytes(24).toString('base64url');
    this.tickets.set(ticket, { userId, expiresAt: now + TICKET_TTL_MS });
    return ticket;
  }

  /** A ticket is good for one attempt, successful or not, within its lifetime. */
  private redeem(ticket: string | null): string | null {
    if (!ticket) return null;
    const entry = this.tickets.get(ticket);
    this.tickets.delete(ticket);
    if (!entry || entry.expiresAt <= this.clock.now()) return null;
    return entry.userId;
  }

  handleUpgrade(req: IncomingMessage, socket: Duplex, head: Buffer, query: URLSearchParams): void {
    const userId = this.redeem(query.get('ticket'));
    if (!userId) return refuse(socket, 401, 'Invalid or expired ticket');
    const channelId = query.get('channel') ?? '';
    if (!this.isMember(userId, channelId)) return refuse(socket, 404, 'Channel not found');
    this.wss.handleUpgrade(req, socket, head, (ws) => this.attach({ socket: ws, userId, channelId }));
  }

  private attach(link: Link): void {
    let set = this.links.get(link.channelId);
    if (!set) this.links.set(link.channelId, (set = new Set()));
    set.add(link);
    link.socket.on(
      'message',
      guarded('realtime frame', (data: RawData, isBinary: boolean) => this.onFrame(link, data, isBinary)),
    );
    link.socket.on('close', () => {
      set.delete(link);
      if (set.size === 0 && this.links.get(link.channelId) === set) this.links.delete(link.channelId);
    });
    link.socket.on('error', () => link.socket.terminate());
    // At once, so a page knows from the open that a silent link is a dead one.
    if (this.pingMs > 0) this.send(link, PING);
  }

  private onFrame(link: Link, data: RawData, isBinary: boolean): void {
    if (isBinary) return;
    const text = data.toString();
    // Dropped like any other frame that is not a call frame: it could not be relayed.
    if (nestedDeeperThan(text, MAX_JSON_DEPTH)) return;
    let frame: unknown;
    try {
      frame = JSON.parse(text);
    } catch {
      return;
    }
    if (frame === null || typeof frame !== 'object' || Array.isArray(frame)) return;
    const { type } = frame as { type?: unknown };
    if (typeof type !== 'string' || !CALL_FRAME_TYPES.has(type)) return;
    // Whatever `from` the sender wrote is replaced: receivers trust it to name the sender.
    const relayed = Buffer.from(JSON.stringify({ ...frame, from: link.userId }));
    for (const other of this.links.get(link.channelId) ?? []) {
      if (other !== link) this.send(other, relayed);
    }
  }

  /** Pushes a server event to every socket of the channel, the sender's own included. */
  publish(channelId: string, frame: RealtimeFrame): void {
    const data = Buffer.from(JSON.stringify(frame));
    for (const link of this.links.get(channelId) ?? []) this.send(link, data);
  }

  /**
   * Sends one text frame. A link that does not read would keep every frame sent to it in this
   * process's memory; once more than the limit waits for it, it is dropped instead. What waits
   * is then at most the limit and one frame.
   */
  private send(link: Link, data: Buffer): void {
    const { socket } = link;
    if (socket.readyState !== socket.OPEN) return;
    if (socket.bufferedAmount > this.maxQueuedBytes) {
      socket.terminate();
      return;
    }
    socket.send(data, { binary: false });
  }

  /**
   * Drops every open link at once, without a closing handshake, as a cut network would (the
   * client sees an abnormal close); tickets stay valid and new links are taken as before.
   * Answers how many links were dropped.
   */
  disconnectAll(): number {
    let dropped = 0;
    for (const set of this.links.values()) {
      for (const link of set) {
        link.socket.terminate();
        dropped += 1;
      }
    }
    this.links.clear();
    return dropped;
  }

  reset(): void {
    this.disconnectAll();
    this.tickets.clear();
  }

  close(): void {
    clearInterval(this.pings);
    this.reset();
    this.wss.close();
  }
}

function refuse(socket: Duplex, status: number, message: string): void {
  socket.end(rawJsonAnswer(status, status === 401 ? 'Unauthorized' : 'Not Found', message));
}
