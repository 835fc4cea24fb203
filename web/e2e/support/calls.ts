// Calls seen from outside the product: an init script that watches what the page hands the web
// platform (the encoded frames on their way to the network, the captured media, the peer
// connections and the call frames that arrive on the realtime links), and the steps of a caller.
import { createDecipheriv } from 'node:crypto';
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

/** How many frames' bytes each sender and receiver keeps for a test to open outside the page. */
const FRAMES_KEPT = 30;

/**
 * Runs before the page's own scripts. Each sender's and receiver's encoded streams are tapped on
 * both sides of whatever the page puts between them: for a sender, the size (and the first bytes)
 * of every frame the encoder makes, and the size, counter (the first eight bytes, big-endian) and
 * first bytes of every frame that reaches the network; for a receiver, the first frames as they
 * come from the network and as they go to the decoder. Raw AES-GCM keys the page imports are kept
 * too, and the call frames arriving on realtime links can be held back and let through later.
 */
const OBSERVER = `(() => {
  const seen = { senders: [], receivers: [], captures: [], connections: [], callFrames: [], keys: [] };
  Object.defineProperty(window, '__callsSeen', { value: seen });
  const KEEP = ${FRAMES_KEPT};
  const base64 = (data) => {
    const bytes = new Uint8Array(data);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const keep = (list, data) => { if (list.length < KEEP) list.push(base64(data)); };
  /** A writable that notes each frame, then hands it on to \`writable\`. */
  const tapped = (writable, note) => {
    const onward = writable.getWriter();
    return new WritableStream({
      write(frame) {
        note(frame);
        return onward.write(frame);
      },
      close: () => onward.close(),
      abort: (reason) => onward.abort(reason),
    });
  };
  const Sender = window.RTCRtpSender;
  const original = Sender && Sender.prototype.createEncodedStreams;
  if (original) {
    Sender.prototype.createEncodedStreams = function () {
      const { readable, writable } = original.call(this);
      const log = { kind: this.track ? this.track.kind : '', plain: [], sealed: [], counters: [], plainBytes: [], sealedBytes: [] };
      seen.senders.push(log);
      const fromEncoder = new TransformStream({
        transform(frame, controller) {
          log.plain.push(frame.data.byteLength);
          keep(log.plainBytes, frame.data);
          controller.enqueue(frame);
        },
      });
      const tap = tapped(writable, (frame) => {
        log.sealed.push(frame.data.byteLength);
        keep(log.sealedBytes, frame.data);
        if (frame.data.byteLength >= 8) log.counters.push(new DataView(frame.data).getBigUint64(0).toString());
      });
      return { readable: readable.pipeThrough(fromEncoder), writable: tap };
    };
  }
  const Receiver = window.RTCRtpReceiver;
  const originalReceiver = Receiver && Receiver.prototype.createEncodedStreams;
  if (originalReceiver) {
    Receiver.prototype.createEncodedStreams = function () {
      const { readable, writable } = originalReceiver.call(this);
      const log = { kind: this.track ? this.track.kind : '', wireBytes: [], openedBytes: [] };
      seen.receivers.push(log);
      const fromNetwork = new TransformStream({
        transform(frame, controller) {
          keep(log.wireBytes, frame.data);
          controller.enqueue(frame);
        },
      });
      const tap = tapped(writable, (frame) => keep(log.openedBytes, frame.data));
      return { readable: readable.pipeThrough(fromNetwork), writable: tap };
    };
  }
  const subtle = window.crypto && window.crypto.subtle;
  if (subtle) {
    const importKey = subtle.importKey.bind(subtle);
    subtle.importKey = (format, data, algorithm, ...rest) => {
      const name = typeof algorithm === 'string' ? algorithm : algorithm && algorithm.name;
      if (format === 'raw' && name === 'AES-GCM') {
        const bytes = ArrayBuffer.isView(data) ? data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength) : data;
        const text = base64(bytes);
        if (!seen.keys.includes(text)) seen.keys.push(text);
      }
      return importKey(format, data, algorithm, ...rest);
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
  const callTypes = ['call-invite', 'call-accept', 'call-end', 'call-ringing', 'call-busy', 'signal', 'ice'];
  const gate = { held: false, queue: [] };
  Object.defineProperty(window, '__callsGate', {
    value: {
      hold: () => void (gate.held = true),
      release: () => {
        gate.held = false;
        for (const deliver of gate.queue.splice(0)) deliver();
      },
    },
  });
  const typeOf = (data) => {
    try {
      return JSON.parse(data).type;
    } catch {
      return undefined;
    }
  };
  window.WebSocket = class extends Socket {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (event) => {
        const type = typeOf(event.data);
        if (callTypes.includes(type)) seen.callFrames.push(type);
      });
    }
    set onmessage(handler) {
      super.onmessage =
        typeof handler === 'function'
          ? (event) => {
              if (gate.held && callTypes.includes(typeOf(event.data))) gate.queue.push(() => handler.call(this, event));
              else handler.call(this, event);
            }
          : handler;
    }
    get onmessage() {
      return super.onmessage;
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
  channelId: string;
}

/** People with devices in one channel that the first one created, each with it open and its key held. */
export async function membersInChannel<const Names extends readonly [string, ...string[]]>(
  product: Product,
  names: Names,
): Promise<Members<Names>> {
  const auth = await Promise.all(names.map((name) => product.register(uniqueEmail(name.toLowerCase()), name)));
  const workspaceName = uniqueName('team');
  const channelName = uniqueName('call');
  const { workspace, channel } = await seedChannel(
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
    channelId: channel.id,
  };
}

export const SEALED = ' · media E2E-encrypted with the PQ group key over a classical WebRTC transport';
export const ANSWERED_ELSEWHERE = 'The call was answered elsewhere.';
export const NO_ANSWER = 'No answer.';
export const BUSY = 'Busy: the person you called is in another call.';
export const NOT_CONNECTED = 'The call could not be connected.';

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

/**
 * Waits until the page has settled where no camera, microphone or screen stays on without someone
 * at the other end: in a call whose connection is connected, or out of any call with every track
 * it captured stopped. A page still ringing or connecting has not settled.
 */
export async function noLiveMediaWithoutPeer(page: Page): Promise<void> {
  const settled = () =>
    page.evaluate(() => {
      const seen = (
        window as unknown as {
          __callsSeen: { captures: Array<{ stream: MediaStream }>; connections: RTCPeerConnection[] };
        }
      ).__callsSeen;
      const live = seen.captures.some((c) => c.stream.getTracks().some((t) => t.readyState === 'live'));
      const connected = seen.connections.some((c) => c.connectionState === 'connected');
      const inCall = document.querySelector('.call-panel') !== null;
      return inCall ? connected : !live;
    });
  await expect.poll(settled, PATIENCE).toBe(true);
}

/** Every page holds no live media without a connected peer. */
export const noPageAlone = (pages: Page[]) => Promise.all(pages.map(noLiveMediaWithoutPeer));

export const captureNames = (page: Page): Promise<string[]> =>
  page.evaluate(() =>
    (window as unknown as { __callsSeen: { captures: Array<{ name: string }> } }).__callsSeen.captures.map(
      (c) => c.name,
    ),
  );

/** The types of the call frames that reached the page on its realtime links. */
export const callFramesReceived = (page: Page): Promise<string[]> =>
  page.evaluate(() => [...(window as unknown as { __callsSeen: { callFrames: string[] } }).__callsSeen.callFrames]);

/** From now on the page's call frames wait until `releaseCallFrames`, as if the network were slow. */
export const holdCallFrames = (page: Page): Promise<void> =>
  page.evaluate(() => (window as unknown as { __callsGate: { hold(): void } }).__callsGate.hold());

/** Hands the held call frames to the page, in the order they came. */
export const releaseCallFrames = (page: Page): Promise<void> =>
  page.evaluate(() => (window as unknown as { __callsGate: { release(): void } }).__callsGate.release());

/** Kills the page's renderer, as a crash does: none of its handlers run. */
export async function crash(page: Page): Promise<void> {
  const crashed = new Promise<void>((resolve) => page.once('crash', () => resolve()));
  const devtools = await page.context().newCDPSession(page);
  // The command never answers: the page it would answer from is gone.
  void devtools.send('Page.crash').catch(() => {});
  await crashed;
}

/** Waits until the channel's status line reads `text`. */
export async function statusReads(page: Page, text: string): Promise<void> {
  await mainColumn(page).getByText(exactly(text)).waitFor(PATIENCE);
}

interface FrameBytes {
  keys: string[];
  senders: Array<{ kind: string; plainBytes: string[]; sealedBytes: string[] }>;
  receivers: Array<{ kind: string; wireBytes: string[]; openedBytes: string[] }>;
}

const frameBytes = (page: Page): Promise<FrameBytes> =>
  page.evaluate(() => {
    const seen = (window as unknown as { __callsSeen: FrameBytes }).__callsSeen;
    return {
      keys: [...seen.keys],
      senders: seen.senders.map((s) => ({
        kind: s.kind,
        plainBytes: [...s.plainBytes],
        sealedBytes: [...s.sealedBytes],
      })),
      receivers: seen.receivers.map((r) => ({
        kind: r.kind,
        wireBytes: [...r.wireBytes],
        openedBytes: [...r.openedBytes],
      })),
    };
  });

/** Opens a frame as it travels: 8 counter bytes, then AES-256-GCM under the nonce 0000 ‖ counter; throws if it does not verify. */
function openWireFrame(key: Buffer, wire: Buffer): Buffer {
  const decipher = createDecipheriv('aes-256-gcm', key, Buffer.concat([Buffer.alloc(4), wire.subarray(0, 8)]));
  decipher.setAuthTag(wire.subarray(wire.length - 16));
  return Buffer.concat([decipher.update(wire.subarray(8, wire.length - 16)), decipher.final()]);
}

const fromBase64 = (text: string) => Buffer.from(text, 'base64');

/**
 * The proof, outside the page, that the call's media is sealed: one 32-byte key that the pages
 * imported opens every frame each of them put on the network, giving exactly what its encoder
 * made, and every frame each receiver took from the network, giving exactly what it handed its
 * decoder. Answers that key.
 */
export async function framesOpenOutside(pages: Page[]): Promise<Buffer> {
  const seen = await Promise.all(pages.map(frameBytes));
  const firstWire = fromBase64(seen[0]!.senders[0]!.sealedBytes[0]!);
  const candidates = [...new Set(seen.flatMap((s) => s.keys))].map(fromBase64).filter((k) => k.length === 32);
  const opens = (key: Buffer) => {
    try {
      openWireFrame(key, firstWire);
      return true;
    } catch {
      return false;
    }
  };
  const keys = candidates.filter(opens);
  expect(keys).toHaveLength(1);
  const key = keys[0]!;
  for (const page of seen) {
    expect(page.keys).toContain(key.toString('base64'));
    expect(page.senders.map((s) => s.kind).sort()).toEqual(['audio', 'video']);
    for (const sender of page.senders) {
      expect(sender.sealedBytes.length).toBeGreaterThan(0);
      sender.sealedBytes.forEach((wire, i) => {
        expect(openWireFrame(key, fromBase64(wire))).toEqual(fromBase64(sender.plainBytes[i]!));
      });
    }
    expect(page.receivers.map((r) => r.kind).sort()).toEqual(['audio', 'video']);
    for (const receiver of page.receivers) {
      expect(receiver.openedBytes.length).toBeGreaterThan(0);
      const opened = receiver.wireBytes.map((wire) => openWireFrame(key, fromBase64(wire)));
      receiver.openedBytes.forEach((bytes, i) => expect(fromBase64(bytes)).toEqual(opened[i]));
    }
  }
  return key;
}

/**
 * Alice calls while Bob shows the channel on two pages: both ring, the first accepts, and the
 * other stops ringing, says the call was answered elsewhere and captured nothing; then Alice hangs up.
 */
export async function acceptedOnOnePage(a: Page, first: Page, other: Page): Promise<void> {
  await callButton(a, 'Call').click(PATIENCE);
  await Promise.all([callShows(first, 'Incoming call'), callShows(other, 'Incoming call')]);
  await press(first, 'Accept');
  await Promise.all([callReads(a, `In call${SEALED}`), callReads(first, `In call${SEALED}`)]);
  await idle(other);
  await statusReads(other, ANSWERED_ELSEWHERE);
  expect(await captureNames(other)).toEqual([]);
  await press(a, 'Hang up');
  await Promise.all([idle(a), idle(first)]);
}
