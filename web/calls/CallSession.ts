// One side of one call: the local media, the peer connection, and the transforms that seal every
// encoded frame sent and open every frame received. It knows nothing of channels or call states;
// the call controls feed it the other party's signalling and send what it hands them.
import type { CallFrame } from '../wire/records';
import { nextMediaCounter, openMediaFrame, randomMediaCounter, sealMediaFrame } from './mediaFrame';

/** The one ICE server of every call: a public STUN server. */
export const CALL_RTC_CONFIG: RTCConfiguration = Object.freeze({
  iceServers: Object.freeze([Object.freeze({ urls: 'stun:stun.l.google.com:19302' })]) as RTCIceServer[],
});

/** An offer or answer for the other party. */
export type SignalFrame = Extract<CallFrame, { type: 'signal' }>;
/** One ICE candidate for the other party. */
export type IceFrame = Extract<CallFrame, { type: 'ice' }>;
export type SessionSignal = SignalFrame | IceFrame;

export interface CallSessionCallbacks {
  sendSignal(frame: SessionSignal): void;
  /** The first stream a remote track arrived with; once per track. */
  onRemoteStream(stream: MediaStream): void;
  /** The peer connection's new connection state, such as "connected". */
  onState(state: RTCPeerConnectionState): void;
  /**
   * Received frames began to open (true), or so many in a row failed to open that the media is
   * lost (false): a peer under another key, or one that does not seal. Said on each change.
   */
  onFramesOpen?(opening: boolean): void;
}

/** This many received frames failing to open in a row, with none opening, count as media that is lost. */
export const FRAMES_FAILING_AFTER = 25;

// Encoded insertable streams: Chromium's form on senders and receivers, absent from the DOM types.
interface EncodedFrame {
  data: ArrayBuffer;
}
interface EncodedStreams {
  readable: ReadableStream<EncodedFrame>;
  writable: WritableStream<EncodedFrame>;
}
interface EncodedStreamsEndpoint {
  createEncodedStreams?: () => EncodedStreams;
}

/** Whether peer connections made here can hand out encoded frames. */
function platformOffersEncodedStreams(): boolean {
  const Sender = (globalThis as { RTCRtpSender?: { prototype: EncodedStreamsEndpoint } }).RTCRtpSender;
  return typeof Sender?.prototype?.createEncodedStreams === 'function';
}

/** What a session uses of the platform's WebRTC: the page's own, or a test's fakes. */
export interface WebRtc {
  mediaDevices(): Pick<MediaDevices, 'getUserMedia' | 'getDisplayMedia'>;
  peerConnection(config: RTCConfiguration): RTCPeerConnection;
  /** Whether peer connections hand out encoded frames. */
  offersEncodedStreams(): boolean;
}

export const PAGE_WEB_RTC: WebRtc = {
  mediaDevices: () => navigator.mediaDevices,
  peerConnection: (config) => new RTCPeerConnection(config),
  offersEncodedStreams: platformOffersEncodedStreams,
};

export class CallSession {
  pc: RTCPeerConnection | null = null;
  local: MediaStream | null = null;
  /** True only while every sender and receiver of the current connection seals or opens its frames. */
  pqMedia = false;
  /** The next frame's counter; a random start, so no two sessions under one key share a nonce. */
  sendCtr: bigint = randomMediaCounter();
  readonly mediaKey: Uint8Array;
  readonly cb: CallSessionCallbacks;

  // A sender or receiver of the current connection carries plain frames.
  private plainFrames = false;
  private ended = false;
  // Received frames that failed to open since the last that opened, and what was last reported.
  private openFailures = 0;
  private opening: boolean | null = null;

  constructor(
    mediaKey: Uint8Array,
    cb: CallSessionCallbacks,
    private readonly rtc: WebRtc = PAGE_WEB_RTC,
  ) {
    this.mediaKey = mediaKey;
    this.cb = cb;
  }

  /** Camera and microphone, or the screen; the platform's refusal reaches the caller unchanged. */
  async startLocal(screen = false): Promise<MediaStream> {
    const devices = this.rtc.mediaDevices();
    const stream = screen
      ? await devices.getDisplayMedia({ video: true, audio: true })
      : await devices.getUserMedia({ audio: true, video: true });
    if (this.ended) {
      // Hung up while the platform was asking: nothing may stay captured.
      for (const track of stream.getTracks()) track.stop();
      throw new Error('the call has ended');
    }
    this.local = stream;
    return stream;
  }

  supportsEncodedTransform(endpoint: RTCRtpSender | RTCRtpReceiver): boolean {
    return typeof (endpoint as EncodedStreamsEndpoint).createEncodedStreams === 'function';
  }

  /** Seals every frame the sender's encoder makes, or leaves it alone where that is not offered. */
  wrapSender(sender: RTCRtpSender): void {
    const streams = this.encodedStreams(sender);
    if (streams === null) return;
    this.pqMedia = !this.plainFrames;
    const transform = new TransformStream<EncodedFrame, EncodedFrame>({
      transform: async (frame, controller) => {
        // Taken before anything is awaited: every frame of the session gets its own counter.
        const counter = this.sendCtr;
        this.sendCtr = nextMediaCounter(counter);
        frame.data = (await sealMediaFrame(this.mediaKey, new Uint8Array(frame.data), counter)).buffer;
        controller.enqueue(frame);
      },
    });
    // An error ends this sender's frames; the end of the pipe is not worth a report.
    streams.readable
      .pipeThrough(transform)
      .pipeTo(streams.writable)
      .catch(() => {});
  }

  /** Opens every frame the receiver gets; a frame that does not open is dropped. */
  wrapReceiver(receiver: RTCRtpReceiver): void {
    const streams = this.encodedStreams(receiver);
    if (streams === null) return;
    const transform = new TransformStream<EncodedFrame, EncodedFrame>({
      transform: async (frame, controller) => {
        try {
          frame.data = (await openMediaFrame(this.mediaKey, new Uint8Array(frame.data))).buffer;
        } catch {
          this.openFailures++;
          if (this.openFailures >= FRAMES_FAILING_AFTER) this.reportOpening(false);
          return;
        }
        this.openFailures = 0;
        this.reportOpening(true);
        controller.enqueue(frame);
      },
    });
    streams.readable
      .pipeThrough(transform)
      .pipeTo(streams.writable)
      .catch(() => {});
  }

  private reportOpening(opening: boolean): void {
    if (this.opening === opening || this.ended) return;
    this.opening = opening;
    this.cb.onFramesOpen?.(opening);
  }

  /** The endpoint's encoded streams, or null (and the connection counts as plain) when it has none. */
  private encodedStreams(endpoint: RTCRtpSender | RTCRtpReceiver): EncodedStreams | null {
    if (this.supportsEncodedTransform(endpoint)) {
      try {
        return (endpoint as EncodedStreamsEndpoint).createEncodedStreams!();
      } catch {
        // Refused (a connection made without encoded streams): its frames travel as they are.
      }
    }
    this.plainFrames = true;
    this.pqMedia = false;
    return null;
  }

  /** A new peer connection in place of the current one, which is closed and reports nothing more. */
  makePC(): RTCPeerConnection {
    this.pc?.close();
    this.pc = null;
    this.pqMedia = false;
    this.plainFrames = false;
    const config: RTCConfiguration & { encodedInsertableStreams?: boolean } = this.rtc.offersEncodedStreams()
      ? { ...CALL_RTC_CONFIG, encodedInsertableStreams: true }
      : { ...CALL_RTC_CONFIG };
    const pc = this.rtc.peerConnection(config);
    pc.onicecandidate = (event) => {
      if (this.pc === pc && event.candidate) this.cb.sendSignal({ type: 'ice', candidate: event.candidate.toJSON() });
    };
    pc.ontrack = (event) => {
      if (this.pc !== pc) return;
      const stream = event.streams[0];
      if (stream) this.cb.onRemoteStream(stream);
      this.wrapReceiver(event.receiver);
    };
    pc.onconnectionstatechange = () => {
      if (this.pc === pc) this.cb.onState(pc.connectionState);
    };
    this.pc = pc;
    return pc;
  }

  addLocalTracks(): void {
    const { pc, local } = this;
    if (pc === null || local === null) return;
    for (const track of local.getTracks()) this.wrapSender(pc.addTrack(track, local));
  }

  /** The inviting side, once the other side has accepted. */
  async makeOffer(): Promise<void> {
    const pc = this.makePC();
    this.addLocalTracks();
    await pc.setLocalDescription(await pc.createOffer());
    this.sendDescription(pc, 'offer');
  }

  /** The accepting side, when the offer arrives. */
  async handleOffer(description: RTCSessionDescriptionInit): Promise<void> {
    const pc = this.makePC();
    this.addLocalTracks();
    await pc.setRemoteDescription(description);
    await pc.setLocalDescription(await pc.createAnswer());
    this.sendDescription(pc, 'answer');
  }

  private sendDescription(pc: RTCPeerConnection, kind: 'offer' | 'answer'): void {
    // A connection replaced or hung up meanwhile has nothing more to say.
    if (this.pc !== pc || pc.localDescription === null) return;
    this.cb.sendSignal({ type: 'signal', kind, sdp: pc.localDescription.toJSON() });
  }

  async handleAnswer(description: RTCSessionDescriptionInit): Promise<void> {
    if (this.pc !== null) await this.pc.setRemoteDescription(description);
  }

  async handleIce(candidate: RTCIceCandidateInit): Promise<void> {
    if (this.pc === null) return;
    try {
      await this.pc.addIceCandidate(candidate);
    } catch {
      // A candidate the connection refuses is of no use; the others may still connect.
    }
  }

  /** Mutes or unmutes the microphone; true when it is now muted. */
  toggleMute(): boolean {
    const track = this.local?.getAudioTracks()[0];
    if (track === undefined) return false;
    track.enabled = !track.enabled;
    return !track.enabled;
  }

  /** Releases the media and closes the connection; the session is not used again. */
  hangup(): void {
    this.ended = true;
    if (this.local !== null) for (const track of this.local.getTracks()) track.stop();
    this.pc?.close();
    this.pc = null;
    this.pqMedia = false;
  }
}
