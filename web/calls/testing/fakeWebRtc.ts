// Stand-ins for the web platform's WebRTC and media capture in node and jsdom tests: peer
// connections that record what they are asked, senders and receivers whose encoded frames a test
// pushes in and reads out, and media requests that a test can refuse.
import { vi } from 'vitest';
import type { WebRtc } from '../CallSession';

export interface FakeFrame {
  data: ArrayBuffer;
}

export class FakeTrack extends EventTarget {
  enabled = true;
  readyState: 'live' | 'ended' = 'live';
  constructor(readonly kind: 'audio' | 'video') {
    super();
  }
  /** As the platform's: stopping a track does not say "ended" to its own listeners. */
  stop(): void {
    this.readyState = 'ended';
  }
  /** The track ends from outside the page, such as the browser's own "Stop sharing". */
  endFromOutside(): void {
    this.readyState = 'ended';
    this.dispatchEvent(new Event('ended'));
  }
}

export class FakeMediaStream {
  constructor(readonly tracks: FakeTrack[]) {}
  getTracks(): FakeTrack[] {
    return [...this.tracks];
  }
  getAudioTracks(): FakeTrack[] {
    return this.tracks.filter((t) => t.kind === 'audio');
  }
  getVideoTracks(): FakeTrack[] {
    return this.tracks.filter((t) => t.kind === 'video');
  }
}

/** A sender or receiver: frames pushed in come out of its encoded streams' far end in `out`. */
export class FakeEndpoint {
  readonly out: FakeFrame[] = [];
  private input: ReadableStreamDefaultController<FakeFrame> | null = null;
  streamsTaken = 0;

  constructor(readonly track: FakeTrack | null) {}

  createEncodedStreams(): { readable: ReadableStream<FakeFrame>; writable: WritableStream<FakeFrame> } {
    this.streamsTaken++;
    return {
      readable: new ReadableStream<FakeFrame>({ start: (controller) => void (this.input = controller) }),
      writable: new WritableStream<FakeFrame>({ write: (frame) => void this.out.push(frame) }),
    };
  }

  /** One encoded frame from the encoder (a sender) or the network (a receiver). */
  push(bytes: Uint8Array): void {
    if (this.input === null) throw new Error('no encoded streams were taken');
    this.input.enqueue({ data: bytes.slice().buffer });
  }
}

/** An endpoint of a platform without encoded insertable streams. */
export class PlainEndpoint {
  constructor(readonly track: FakeTrack | null) {}
}

type Endpoint = FakeEndpoint | PlainEndpoint;

export class FakePeerConnection {
  static made: FakePeerConnection[] = [];
  static encodedStreams = true;

  readonly senders: Endpoint[] = [];
  readonly added: RTCIceCandidateInit[] = [];
  localDescription: { type: string; sdp: string; toJSON(): RTCSessionDescriptionInit } | null = null;
  remoteDescription: RTCSessionDescriptionInit | null = null;
  connectionState: RTCPeerConnectionState = 'new';
  closed = false;
  onicecandidate: ((event: { candidate: { toJSON(): RTCIceCandidateInit } | null }) => void) | null = null;
  ontrack: ((event: { streams: FakeMediaStream[]; receiver: Endpoint; track: FakeTrack }) => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;

  constructor(readonly config: RTCConfiguration & { encodedInsertableStreams?: boolean }) {
    FakePeerConnection.made.push(this);
  }

  private endpoint(track: FakeTrack | null): Endpoint {
    return FakePeerConnection.encodedStreams ? new FakeEndpoint(track) : new PlainEndpoint(track);
  }

  addTrack(track: FakeTrack, _stream: FakeMediaStream): Endpoint {
    const sender = this.endpoint(track);
    this.senders.push(sender);
    return sender;
  }
  async createOffer(): Promise<RTCSessionDescriptionInit> {
    return { type: 'offer', sdp: `v=0 offer ${FakePeerConnection.made.indexOf(this)}` };
  }
  async createAnswer(): Promise<RTCSessionDescriptionInit> {
    if (this.remoteDescription === null) throw new Error('no remote description');
    return { type: 'answer', sdp: 'v=0 answer' };
  }
  async setLocalDescription(description: RTCSessionDescriptionInit): Promise<void> {
    if (this.closed) throw new Error('closed');
    const { type, sdp } = description as { type: string; sdp: string };
    this.localDescription = { type, sdp, toJSON: () => ({ type: type as RTCSdpType, sdp }) };
  }
  async setRemoteDescription(description: RTCSessionDescriptionInit): Promise<void> {
    if (this.closed) throw new Error('closed');
    if (description.type !== 'offer' && description.type !== 'answer') throw new Error('bad description');
    this.remoteDescription = description;
  }
  async addIceCandidate(candidate: RTCIceCandidateInit): Promise<void> {
    if (candidate.candidate === 'refused') throw new Error('refused candidate');
    this.added.push(candidate);
  }
  close(): void {
    this.closed = true;
    this.connectionState = 'closed';
  }

  // What the network does, as a test says.
  gather(candidate: RTCIceCandidateInit | null): void {
    this.onicecandidate?.({ candidate: candidate && { toJSON: () => candidate } });
  }
  remoteTrack(stream: FakeMediaStream, track: FakeTrack): Endpoint {
    const receiver = this.endpoint(track);
    this.ontrack?.({ streams: [stream], receiver, track });
    return receiver;
  }
  changeState(state: RTCPeerConnectionState): void {
    this.connectionState = state;
    this.onconnectionstatechange?.();
  }
}

export interface FakeMedia {
  /** Every capture request: which kind, with what constraints. */
  requests: Array<{ kind: 'user' | 'display'; constraints: MediaStreamConstraints }>;
  /** Every stream handed out, newest last. */
  streams: FakeMediaStream[];
  /** The next requests fail with this error (null: they succeed). */
  refuse: Error | null;
  /** Holds the next request until the returned function is called. */
  holdNext(): () => void;
  /** The fake media devices. */
  devices: Pick<MediaDevices, 'getUserMedia' | 'getDisplayMedia'>;
  /** The fakes as a session's WebRTC. */
  rtc: WebRtc;
}

/**
 * The fakes as a session's WebRTC, touching no global; with `encodedStreams` false the platform
 * offers no encoded insertable streams.
 */
export function fakeWebRtc({ encodedStreams = true } = {}): FakeMedia {
  FakePeerConnection.made = [];
  FakePeerConnection.encodedStreams = encodedStreams;
  let held: Promise<void> | null = null;
  const capture = (kind: 'user' | 'display') => async (constraints: MediaStreamConstraints) => {
    media.requests.push({ kind, constraints });
    const wait = held;
    held = null;
    if (wait) await wait;
    if (media.refuse) throw media.refuse;
    const tracks = kind === 'user' ? [new FakeTrack('audio'), new FakeTrack('video')] : [new FakeTrack('video')];
    const stream = new FakeMediaStream(tracks);
    media.streams.push(stream);
    return stream;
  };
  const devices = { getUserMedia: capture('user'), getDisplayMedia: capture('display') };
  const media: FakeMedia = {
    requests: [],
    streams: [],
    refuse: null,
    holdNext() {
      let release!: () => void;
      held = new Promise<void>((resolve) => (release = resolve));
      return release;
    },
    devices: devices as unknown as FakeMedia['devices'],
    rtc: {
      mediaDevices: () => devices as unknown as MediaDevices,
      peerConnection: (config) => new FakePeerConnection(config) as unknown as RTCPeerConnection,
      offersEncodedStreams: () => encodedStreams,
    },
  };
  return media;
}

/**
 * Installs the fakes as the page's `RTCPeerConnection`, `RTCRtpSender` and media devices, for
 * code that reaches the platform's own; with `encodedStreams` false the platform offers no encoded
 * insertable streams. Undo with `vi.unstubAllGlobals()`.
 */
export function installFakeWebRtc({ encodedStreams = true } = {}): FakeMedia {
  const media = fakeWebRtc({ encodedStreams });
  vi.stubGlobal('RTCPeerConnection', FakePeerConnection);
  vi.stubGlobal('RTCRtpSender', encodedStreams ? FakeEndpoint : PlainEndpoint);
  vi.stubGlobal('navigator', { ...globalThis.navigator, mediaDevices: media.devices });
  return media;
}
