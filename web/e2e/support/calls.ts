// Calls seen from outside the product: an init script that watches what the page hands the web
// platform (the encoded frames on their way to the network, the captured media, the peer
// connections and the call frames that arrive on the realtime links), and the steps of a caller.
import type { Page } from 'playwright-core';
import { expect } from 'vitest';
import type { AuthResult, Product } from '../harness';
import { uniqueEmail } from '../harness';
import {
  PATIENCE,
  exactly,
  identityReady,
  keyReady,
  mainColumn,
  openChannel,
  selectWorkspace,
  uniqueName,
} from './messaging';
import { seedChannel } from '../../testing/seed';

/**
 * Runs before the page's own scripts. Each sender's encoded streams are tapped on both sides of
 * whatever the page puts between them: the size of every frame the encoder makes, and the size
 * and first eight bytes (as a big-endian counter) of every frame that reaches the network.
 */
const OBSERVER = `(() => {
  const seen = { senders: [], captures: [], connections: [], callFrames: [] };
  Object.defineProperty(window, '__callsSeen', { value: seen });
  const Sender = window.RTCRtpSender;
  const original = Sender && Sender.prototype.createEncodedStreams;
  if (original) {
    Sender.prototype.createEncodedStreams = function () {
      const { readable, writable } = original.call(this);
      const log = { kind: this.track ? this.track.kind : '', plain: [], sealed: [], counters: [] };
      seen.senders.push(log);
      const fromEncoder = new TransformStream({
        transform(frame, controller) {
          log.plain.push(frame.data.byteLength);
          controller.enqueue(frame);
        },
      });
      const toNetwork = writable.getWriter();
      const tap = new WritableStream({
        write(frame) {
          log.sealed.push(frame.data.byteLength);
          if (frame.data.byteLength >= 8) log.counters.push(new DataView(frame.data).getBigUint64(0).toString());
          return toNetwork.write(frame);
        },
        close: () => toNetwork.close(),
        abort: (reason) => toNetwork.abort(reason),
      });
      return { readable: readable.pipeThrough(fromEncoder), writable: tap };
    };
  }
  // Absent outside a secure context, such as the blank page a context opens first.
  const devices = navigator.mediaDevices || {};
  for (const name of ['getUserMedia', 'getDisplayMedia'].filter((n) => devices[n])) {
    const capture = devices[name].bind(devices);
    devices[name] = async (constraints) => {
      const stream = await capture(constraints);
      seen.captures.push({ name, stream });
      return stream;
    };
  }
  const Connection = window.RTCPeerConnection;
  window.RTCPeerConnection = class extends Connection {
    constructor(...args) {
      super(...args);
      seen.connections.push(this);
    }
  };
  const Socket = window.WebSocket;
  const callTypes = ['call-invite', 'call-accept', 'call-end', 'signal', 'ice'];
  window.WebSocket = class extends Socket {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (event) => {
        try {
          const frame = JSON.parse(event.data);
          if (callTypes.includes(frame.type)) seen.callFrames.push(frame.type);
        } catch {}
      });
    }
  };
})();`;

/** A fresh browser context watched by the observer, signed in as `auth`, its identity set up. */
export async function callerPage(product: Product, auth: AuthResult): Promise<Page> {
  const context = await product.newContext();
  await context.addInitScript(OBSERVER);
  const page = await context.newPage();
  await page.goto('/');
  await product.signIn(page, auth.token);
  await identityReady(page);
  return page;
}

export interface Members<Names extends readonly string[]> {
  auth: { [K in keyof Names]: AuthResult };
  pages: { [K in keyof Names]: Page };
  workspaceId: string;
  workspaceName: string;
  channelName: string;
}

/** People with devices in one channel that the first one created, each with it open and its key held. */
export async function membersInChannel<const Names extends readonly [string, ...string[]]>(
  product: Product,
  names: Names,
): Promise<Members<Names>> {
  const auth = await Promise.all(names.map((name) => product.register(uniqueEmail(name.toLowerCase()), name)));
  const workspaceName = uniqueName('team');
  const channelName = uniqueName('call');
  const { workspace } = await seedChannel(
    product.api,
    auth[0]!,
    { workspace: workspaceName, channel: channelName },
    auth.slice(1).map((a) => a.user.email),
  );
  const pages = await Promise.all(auth.map((a) => callerPage(product, a)));
  const open = async (page: Page) => {
    await selectWorkspace(page, workspaceName);
    await openChannel(page, channelName);
    await keyReady(page);
  };
  // The creator opens first: that makes the channel's key and wraps it for every listed device.
  await open(pages[0]!);
  await Promise.all(pages.slice(1).map(open));
  return {
    auth: auth as Members<Names>['auth'],
    pages: pages as Members<Names>['pages'],
    workspaceId: workspace.id,
    workspaceName,
    channelName,
  };
}

export const SEALED = ' · media E2E-encrypted with the PQ group key over a classical WebRTC transport';
/** Before the other side accepts, no frame transform is attached yet. */
export const NOT_YET_SEALED = " · this call's media is not end-to-end encrypted";

export const callButton = (page: Page, name: 'Call' | 'Share') =>
  mainColumn(page).getByRole('button', { name: exactly(name) });

const panelLine = (page: Page) => mainColumn(page).locator('.call-panel .call-controls .muted');

/** Waits until the call panel's line begins with `state`. */
export async function callShows(page: Page, state: 'Ringing…' | 'Incoming call' | 'In call'): Promise<void> {
  await panelLine(page)
    .filter({ hasText: new RegExp(`^${state}`) })
    .waitFor(PATIENCE);
}

/** Waits until the call panel's line reads exactly `text`. */
export async function callReads(page: Page, text: string): Promise<void> {
  await panelLine(page)
    .filter({ hasText: exactly(text) })
    .waitFor(PATIENCE);
}

export async function press(page: Page, name: 'Accept' | 'Decline' | 'Hang up'): Promise<void> {
  await mainColumn(page)
    .locator('.call-panel')
    .getByRole('button', { name: exactly(name) })
    .click(PATIENCE);
}

/** Waits until no call is shown: the panel is gone and the Call button is back. */
export async function idle(page: Page): Promise<void> {
  await mainColumn(page)
    .locator('.call-panel')
    .waitFor({ ...PATIENCE, state: 'detached' });
  await callButton(page, 'Call').waitFor(PATIENCE);
}

/** Video frames decoded so far from what the other side sends, over the page's newest connection. */
export function videoFramesDecoded(page: Page): Promise<number> {
  return page.evaluate(async () => {
    const seen = (window as unknown as { __callsSeen: { connections: RTCPeerConnection[] } }).__callsSeen;
    const connection = seen.connections.at(-1);
    if (connection === undefined) return 0;
    let decoded = 0;
    (await connection.getStats()).forEach((report: { type: string; kind?: string; framesDecoded?: number }) => {
      if (report.type === 'inbound-rtp' && report.kind === 'video') decoded += report.framesDecoded ?? 0;
    });
    return decoded;
  });
}

export async function mediaFlowsIn(page: Page, moreThan = 0): Promise<number> {
  await expect.poll(() => videoFramesDecoded(page), PATIENCE).toBeGreaterThan(moreThan);
  return videoFramesDecoded(page);
}

interface SenderLog {
  kind: string;
  plain: number[];
  sealed: number[];
  counters: string[];
}

export const senderLogs = (page: Page): Promise<SenderLog[]> =>
  page.evaluate(() => {
    const seen = (window as unknown as { __callsSeen: { senders: SenderLog[] } }).__callsSeen;
    return seen.senders.map((s) => ({ ...s, plain: [...s.plain], sealed: [...s.sealed], counters: [...s.counters] }));
  });

/** Waits until every track the page captured has been stopped. */
export async function capturesEnded(page: Page): Promise<void> {
  const ended = () =>
    page.evaluate(() => {
      const seen = (window as unknown as { __callsSeen: { captures: Array<{ stream: MediaStream }> } }).__callsSeen;
      return seen.captures.every((c) => c.stream.getTracks().every((t) => t.readyState === 'ended'));
    });
  await expect.poll(ended, PATIENCE).toBe(true);
}

export const captureNames = (page: Page): Promise<string[]> =>
  page.evaluate(() =>
    (window as unknown as { __callsSeen: { captures: Array<{ name: string }> } }).__callsSeen.captures.map(
      (c) => c.name,
    ),
  );

/** The types of the call frames that reached the page on its realtime links. */
export const callFramesReceived = (page: Page): Promise<string[]> =>
  page.evaluate(() => [...(window as unknown as { __callsSeen: { callFrames: string[] } }).__callsSeen.callFrames]);
