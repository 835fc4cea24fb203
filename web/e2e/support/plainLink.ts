// A member's realtime link opened straight from the test, without any page: what someone who
// writes frames by hand sends and hears.
import { createRequire } from 'node:module';
import { expect } from 'vitest';
import type { AuthResult, Product } from '../harness';
import { PATIENCE } from './messaging';

// The development server's WebSocket client: the web client's own packages have none for Node.
const requireFromServer = createRequire(new URL('../../../devserver/package.json', import.meta.url));

interface Socket {
  readonly readyState: number;
  on(event: 'open', listener: () => void): void;
  on(event: 'error', listener: (error: Error) => void): void;
  on(event: 'message', listener: (data: { toString(): string }) => void): void;
  send(data: string): void;
  close(): void;
}
const WebSocket = requireFromServer('ws') as new (url: string) => Socket;

export interface PlainLink {
  /** Every frame the server sent this link, in order. */
  readonly frames: Array<Record<string, unknown>>;
  send(frame: object): void;
  /** Waits until a frame that matches has arrived, and answers it. */
  next(match: (frame: Record<string, unknown>) => boolean): Promise<Record<string, unknown>>;
  close(): void;
}

/** Opens `member`'s link to the channel with a ticket from the REST call, as a page does. */
export async function plainLink(product: Product, member: AuthResult, channelId: string): Promise<PlainLink> {
  const { ticket } = await product.api<{ ticket: string }>('POST', '/ws-ticket', undefined, member.token);
  const address = new URL('/api/v1/ws', product.server.url);
  address.protocol = address.protocol === 'https:' ? 'wss:' : 'ws:';
  address.search = new URLSearchParams({ ticket, channel: channelId }).toString();
  const socket = new WebSocket(address.toString());
  const frames: Array<Record<string, unknown>> = [];
  socket.on('message', (data) => frames.push(JSON.parse(data.toString()) as Record<string, unknown>));
  await new Promise<void>((resolve, reject) => {
    socket.on('open', resolve);
    socket.on('error', reject);
  });
  return {
    frames,
    send: (frame) => socket.send(JSON.stringify(frame)),
    async next(match) {
      await expect.poll(() => frames.some(match), PATIENCE).toBe(true);
      return frames.find(match)!;
    },
    close: () => socket.close(),
  };
}
