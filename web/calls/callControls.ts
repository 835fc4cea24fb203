// The call controls of a channel view: its call state, one session per call on this side, the
// signalling over the realtime link of the channel where the call began, and the call frames the
// links bring. A plain object the view subscribes to. A call keeps its own channel's link while
// the view shows another channel, and nothing of it outlives its peer: ringing, waiting for an
// offer and connecting each end after a bound (CALL_BOUNDS).
import type { EpochSecret } from '../crypto/epochs';
import type { Identifier } from '../crypto/encodings';
import type { RealtimeFrameData } from '../wire/realtimeLink';
import type { CallAddress, CallFrame } from '../wire/records';
import type { CallSession } from './CallSession';
import type { CallPlatform } from './callPlatform';
import {
  ANSWERED_ELSEWHERE_TEXT,
  BUSY_TEXT,
  CALL_BOUNDS,
  CALL_FRAME_TYPES,
  callFrameAction,
  FRESH_TALLY,
  fromOtherUser,
  invitationAnswered,
  mediaProtection,
  MISSED_TEXT,
  NO_ANSWER_TEXT,
  NOT_CONNECTED_REASON,
  NOT_CONNECTED_TEXT,
  tallyInvitation,
  type CallPeer,
  type CallSituation,
  type CallState,
  type InvitationTally,
  type MediaProtection,
  type TallyEvent,
} from './callRules';
import { deriveMediaKey } from './mediaFrame';

export const ALERT_KEY_NOT_READY = 'group key not ready';
export const ALERT_MEDIA_UNAVAILABLE = 'camera / mic / screen unavailable';
export const ALERT_CAMERA_UNAVAILABLE = 'camera / mic unavailable';

/** The realtime link of a channel, as the calls use it. */
export interface CallLink {
  readonly channelId: string;
  hold(): () => void;
  on(type: string, handler: (frame: RealtimeFrameData) => void): () => void;
  send(frame: object): void;
}

/** The epoch secrets of a channel, as the calls use them. */
export interface CallKeys {
  readonly channelId: string;
  /** The channel's current epoch. */
  readonly epoch: number;
  readonly secrets: ReadonlyMap<number, EpochSecret>;
  /**
   * The secret of the epoch an invitation names, fetched when not held (also when later than the
   * channel's current epoch as this view knows it); undefined when it cannot be had.
   */
  loadNamed(epoch: number): Promise<EpochSecret | undefined>;
}

/** The channel the view shows: its link and its keys, each undefined until set up. */
export interface CallChannel {
  link: CallLink | undefined;
  keys: CallKeys | undefined;
}

export interface CallControlsOptions {
  /** This device: frames name it as their sender, and frames meant for another device are not for it. */
  deviceId: Identifier;
  /** This page's call id: frames name it beside the device, so another page of the device is another party. */
  pageId: string;
  /** The signed-in user. */
  userId: string;
  /** Puts a line in the view's status line. */
  showStatus?: (text: string) => void;
  /** Alerts, call sessions, and whether calls are possible here. */
  platform: CallPlatform;
}

export interface CallSnapshot {
  callState: CallState;
  localStream: MediaStream | null;
  remoteStream: MediaStream | null;
  /** What the panel may say of this call's media protection. */
  pqMedia: MediaProtection;
}

const IDLE: CallSnapshot = { callState: 'idle', localStream: null, remoteStream: null, pqMedia: 'unknown' };

type TimerName = 'ring' | 'ack' | 'offer' | 'connect' | 'lost';

/**
 * The current call: made when it begins (Call or Share pressed, or an invitation rings here) and
 * dropped whole when it ends, so nothing of one call is left over for the next.
 */
interface CurrentCall {
  /** The link and keys of the channel where it began: its frames go there whichever channel is shown. */
  readonly link: CallLink;
  readonly keys: CallKeys | undefined;
  /** This side made the call: its "call-end" is for everyone the invitation reached. */
  readonly inviting: boolean;
  /** The epoch its invitation names: this side's own, or the inviter's (undefined: a peer that names none). */
  readonly epoch: number | undefined;
  /** The other page: the inviter, or the first page to accept this side's invitation. */
  peer: CallPeer | null;
  session: CallSession | null;
  /** What this side's unanswered invitation has heard from the pages it reached. */
  tally: InvitationTally;
  /** Whether an offer was made or taken, and what has been seen of the connection and its media. */
  hasOffer: boolean;
  connected: boolean;
  framesOpen: boolean | null;
  /** Accept is waiting for the key of the invitation's epoch. */
  fetchingSecret: boolean;
  readonly timers: Map<TimerName, ReturnType<typeof setTimeout>>;
}

export class CallControls {
  private shown: CallSnapshot = IDLE;
  private readonly listeners = new Set<() => void>();
  private channel: CallChannel = { link: undefined, keys: undefined };
  // Links listened to (and held): the shown channel's, and the call's own while it differs.
  private readonly listening = new Map<CallLink, () => void>();
  private call: CurrentCall | null = null;
  // A line this side put in the status line about the last call, cleared by the next one.
  private lineShown = false;

  constructor(private readonly options: CallControlsOptions) {}

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly snapshot = (): CallSnapshot => this.shown;

  /**
   * The channel the view shows now. A call goes on over the link of its own channel; the shown
   * channel's invitations ring once no call is held, and are answered busy while one is.
   */
  show(channel: CallChannel): void {
    this.channel = channel;
    this.syncListening();
  }

  /** The view goes away: the call ends, and the links are let go of. */
  dispose(): void {
    this.leave();
    this.channel = { link: undefined, keys: undefined };
    this.syncListening();
  }

  /** The page goes away, or the view does: the call ends with it, said on its own link. */
  readonly leave = (): void => {
    if (this.shown.callState !== 'idle') this.end(false);
    // Media still being acquired for a call nobody has heard of.
    else this.drop();
  };

  readonly startCall = async (screen = false): Promise<void> => {
    const { link, keys } = this.channel;
    const epoch = keys?.epoch;
    const secret = epoch === undefined ? undefined : keys!.secrets.get(epoch);
    if (link === undefined || keys === undefined || epoch === undefined || secret === undefined) {
      this.options.platform.alert(ALERT_KEY_NOT_READY);
      return;
    }
    if (this.call !== null || this.shown.callState !== 'idle') return;
    this.clearLine();
    const call = this.begin(link, keys, { inviting: true, epoch });
    const session = this.createCallSession(call, secret, keys.channelId, epoch);
    const stream = await this.startLocal(call, session, screen, ALERT_MEDIA_UNAVAILABLE);
    if (stream === undefined) return;
    // Given up meanwhile (another invitation won, or the view went away): nothing is announced.
    if (!this.isActive(session)) return session.hangup();
    if (screen) {
      // The browser's own "Stop sharing" ends the track: the share ends as Hang up does.
      for (const track of stream.getVideoTracks()) {
        track.addEventListener('ended', () => this.isActive(session) && this.end(false), { once: true });
      }
    }
    this.send({ type: 'call-invite', epoch, ...this.own() });
    this.update({ localStream: stream, callState: 'out' });
    this.after('ring', CALL_BOUNDS.ringMs, () => this.endUnanswered());
    this.after('ack', CALL_BOUNDS.ackMs, () => this.hear({ act: 'ack-over' }));
  };

  readonly acceptCall = async (): Promise<void> => {
    const call = this.call;
    if (this.shown.callState !== 'in' || call === null || call.session !== null || call.fetchingSecret) return;
    const keys = call.keys;
    if (keys === undefined) return;
    const epoch = call.epoch ?? keys.epoch;
    // The inviter's key comes from the epoch it names, whatever this view holds as current.
    let secret = keys.secrets.get(epoch);
    if (secret === undefined) {
      call.fetchingSecret = true;
      try {
        secret = await keys.loadNamed(epoch).catch(() => undefined);
      } finally {
        call.fetchingSecret = false;
      }
      if (this.call !== call || this.shown.callState !== 'in') return;
    }
    if (secret === undefined) return;
    const session = this.createCallSession(call, secret, keys.channelId, epoch);
    const stream = await this.startLocal(call, session, false, ALERT_CAMERA_UNAVAILABLE);
    if (stream === undefined) return;
    // The invitation ended while the camera was being asked for.
    if (!this.isActive(session) || this.shown.callState !== 'in') return session.hangup();
    this.send({ type: 'call-accept', ...this.toPeer() });
    this.update({ localStream: stream, callState: 'active' });
    this.cancel('ring');
    // The inviter may be gone (its page crashed while this one rang): its offer never comes.
    this.after('offer', CALL_BOUNDS.offerMs, () => this.endNotConnected());
  };

  /** Hang up, or decline: said to the other side. Takes no argument, so a click event passed in changes nothing. */
  readonly endCall = (): void => this.end(false);

  // Ends the call; `remoteEnded`: the other side ended it, so nothing need be said to it.
  private end(remoteEnded: boolean, reason?: typeof NOT_CONNECTED_REASON): void {
    const call = this.call;
    const wasInviting = call !== null && call.inviting && this.shown.callState !== 'idle';
    const address = wasInviting ? this.own() : this.toPeer();
    // The inviter's end reaches every page its invitation rang on, also when a decline ended it.
    const says = !remoteEnded || (wasInviting && call.peer === null);
    this.drop(says ? { type: 'call-end', ...address, ...(reason && { reason }) } : undefined);
    this.update(IDLE);
  }

  /** A call frame from another user, on one of the links listened to. */
  private handleCallFrame(frame: RealtimeFrameData, link: CallLink): void {
    const otherLink = link !== (this.call?.link ?? this.channel.link);
    const action = callFrameAction(this.situation(otherLink), frame);
    const call = this.call;
    switch (action.act) {
      case 'ring':
        this.ring(action.peer, action.epoch, link, this.channel.keys);
        break;
      case 'replace':
      case 'yield': {
        if (call === null) break;
        // The new invitation came on this call's own link: the new call keeps that link (held
        // across the old call's end, which lets go of it) and that channel's keys.
        const release = link.hold();
        // The peer's old call is gone: nothing is said to it, which would end its new invitation.
        // Giving up one's own invitation is said to everyone it reached.
        if (action.act === 'replace') this.end(true);
        else if (this.shown.callState === 'out') this.end(false);
        // Media still being acquired for an invitation nobody has heard of: it is given up.
        else this.drop();
        this.ring(action.peer, action.epoch, link, call.keys);
        release();
        break;
      }
      case 'answer-busy':
        // On the link the invitation came on: the call's own, or the shown channel's.
        link.send({ type: 'call-busy', ...this.own(), ...this.addressOf(action.peer) } satisfies CallFrame);
        break;
      case 'offer':
        if (call === null) break;
        call.peer = action.peer;
        call.tally = FRESH_TALLY;
        this.cancel('ring');
        this.cancel('ack');
        call.hasOffer = true;
        this.after('connect', CALL_BOUNDS.connectMs, () => this.endNotConnected());
        this.run((session) => session.makeOffer());
        break;
      case 'refuse':
        this.send({ type: 'call-end', ...this.own(), ...this.addressOf(action.peer), elsewhere: true });
        break;
      case 'take-offer':
        if (call === null) break;
        if (!call.hasOffer) this.after('connect', CALL_BOUNDS.connectMs, () => this.endNotConnected());
        call.hasOffer = true;
        this.cancel('offer');
        this.run((session) => session.handleOffer(action.sdp));
        break;
      case 'take-answer':
        this.run((session) => session.handleAnswer(action.sdp));
        break;
      case 'take-ice':
        this.run((session) => session.handleIce(action.candidate));
        break;
      case 'ringing':
      case 'declined':
      case 'busy':
        this.hear(action);
        break;
      case 'taken':
        this.end(true);
        this.showLine(ANSWERED_ELSEWHERE_TEXT);
        break;
      case 'end':
        this.end(true);
        if (action.reason === NOT_CONNECTED_REASON) this.showLine(NOT_CONNECTED_TEXT);
        break;
    }
  }

  private situation(otherLink: boolean): CallSituation {
    const call = this.call;
    return {
      state: this.shown.callState,
      peer: call?.peer ?? null,
      session: call?.session != null,
      hasOffer: call?.hasOffer ?? false,
      invitationAnswered: call !== null && invitationAnswered(call.tally),
      callsPossible: this.options.platform.callsPossible(),
      ownUser: this.options.userId,
      ownDevice: String(this.options.deviceId),
      ownPage: this.options.pageId,
      otherLink,
    };
  }

  // This side's unanswered invitation hears from a page it reached, or its time to hear is over;
  // once it rings nowhere, it ends and says why.
  private hear(event: TallyEvent): void {
    const call = this.call;
    if (call === null || this.shown.callState !== 'out' || call.peer !== null) return;
    const { tally, outcome } = tallyInvitation(call.tally, event);
    call.tally = tally;
    if (outcome === 'rings') return;
    this.end(false);
    this.showLine(outcome === 'busy' ? BUSY_TEXT : NO_ANSWER_TEXT);
  }

  // A call begins: its frames go on this link, held until the call is over, whichever channel is shown.
  private begin(
    link: CallLink,
    keys: CallKeys | undefined,
    { inviting, epoch }: { inviting: boolean; epoch: number | undefined },
  ): CurrentCall {
    this.call = {
      link,
      keys,
      inviting,
      epoch,
      peer: null,
      session: null,
      tally: FRESH_TALLY,
      hasOffer: false,
      connected: false,
      framesOpen: null,
      fetchingSecret: false,
      timers: new Map(),
    };
    this.syncListening();
    return this.call;
  }

  // The call is over: its timers stop, its session hangs up, its last word is said on its own
  // link, and only then is that link let go of (a link nobody holds drops what is sent on it).
  private drop(lastWord?: CallFrame): void {
    const call = this.call;
    if (call === null) return;
    this.call = null;
    for (const timer of call.timers.values()) clearTimeout(timer);
    call.timers.clear();
    call.session?.hangup();
    if (lastWord !== undefined) call.link.send(lastWord);
    this.syncListening();
  }

  // Listens to (and holds) the shown channel's link and the call's own; lets go of the others.
  private syncListening(): void {
    const wanted = new Set([this.channel.link, this.call?.link].filter((link) => link !== undefined));
    const added = [...wanted].filter((link) => !this.listening.has(link));
    for (const link of added) {
      const stops = CALL_FRAME_TYPES.map((type) =>
        link.on(type, (frame) => {
          if (fromOtherUser(frame, this.options.userId)) this.handleCallFrame(frame, link);
        }),
      );
      stops.push(link.hold());
      this.listening.set(link, () => stops.forEach((stop) => stop()));
    }
    // Let go of only after the new ones are held: a call's last frames may still be on their way.
    for (const [link, stop] of [...this.listening]) {
      if (wanted.has(link)) continue;
      this.listening.delete(link);
      stop();
    }
  }

  private update(change: Partial<CallSnapshot>): void {
    const next = { ...this.shown, ...change };
    if ((Object.keys(next) as (keyof CallSnapshot)[]).every((key) => next[key] === this.shown[key])) return;
    this.shown = next;
    for (const listener of [...this.listeners]) listener();
  }

  private own(): CallAddress {
    return { device: String(this.options.deviceId), page: this.options.pageId };
  }

  /**
   * The addressee fields that name one page: its user as the server named it, and the device and
   * page it claims. A peer naming no device is everyone's.
   */
  private addressOf(peer: CallPeer): CallAddress {
    if (typeof peer.device !== 'string') return {};
    return {
      toUser: peer.user,
      to: peer.device,
      ...(typeof peer.page === 'string' ? { toPage: peer.page } : {}),
    };
  }

  private toPeer(): CallAddress {
    const peer = this.call?.peer ?? null;
    return peer === null ? this.own() : { ...this.own(), ...this.addressOf(peer) };
  }

  private send(frame: CallFrame): void {
    (this.call?.link ?? this.channel.link)?.send(frame);
  }

  private isActive(session: CallSession): boolean {
    return this.call?.session === session;
  }

  private showLine(text: string): void {
    this.lineShown = true;
    this.options.showStatus?.(text);
  }

  private clearLine(): void {
    if (this.lineShown) this.options.showStatus?.('');
    this.lineShown = false;
  }

  // Timers belong to the current call: they stop when it is dropped.
  private after(name: TimerName, ms: number, task: () => void): void {
    const call = this.call;
    if (call === null) return;
    this.cancel(name);
    call.timers.set(
      name,
      setTimeout(() => {
        call.timers.delete(name);
        task();
      }, ms),
    );
  }

  private cancel(name: TimerName): void {
    const timers = this.call?.timers;
    const timer = timers?.get(name);
    if (timer !== undefined) clearTimeout(timer);
    timers?.delete(name);
  }

  // Ringing ran out: the inviter withdraws, an invited page declines.
  private endUnanswered(): void {
    const state = this.shown.callState;
    if (state === 'out' && this.call?.peer === null) {
      this.end(false);
      this.showLine(NO_ANSWER_TEXT);
    } else if (state === 'in') {
      this.end(false);
      this.showLine(MISSED_TEXT);
    }
  }

  private endNotConnected(): void {
    if (this.call === null || this.call.connected || this.shown.callState === 'idle') return;
    this.end(false, NOT_CONNECTED_REASON);
    this.showLine(NOT_CONNECTED_TEXT);
  }

  private showProtection(session: CallSession): void {
    const call = this.call;
    if (call === null || call.session !== session) return;
    const { connected, framesOpen } = call;
    this.update({ pqMedia: mediaProtection({ framesOpen, connected, transformsAttached: session.pqMedia }) });
  }

  private createCallSession(call: CurrentCall, secret: EpochSecret, channelId: Identifier, epoch: number): CallSession {
    const session: CallSession = this.options.platform.createSession(deriveMediaKey(secret, channelId, epoch), {
      // A session replaced or hung up says nothing more.
      sendSignal: (frame) => this.isActive(session) && this.send({ ...frame, ...this.toPeer() }),
      onRemoteStream: (stream) => {
        if (!this.isActive(session)) return;
        this.update({ remoteStream: stream });
        this.showProtection(session);
      },
      onState: (connection) => {
        if (!this.isActive(session)) return;
        this.cancel('lost');
        call.connected = connection === 'connected';
        if (call.connected) this.cancel('connect');
        if (call.connected && this.shown.callState === 'out') this.update({ callState: 'active' });
        // A connection that is gone ends the call as Hang up does; a drop gets a moment to recover.
        if (connection === 'failed' || connection === 'closed') this.end(false);
        else if (connection === 'disconnected') {
          this.after('lost', CALL_BOUNDS.disconnectedGraceMs, () => this.isActive(session) && this.end(false));
        }
        this.showProtection(session);
      },
      onFramesOpen: (opening) => {
        if (!this.isActive(session)) return;
        call.framesOpen = opening;
        this.showProtection(session);
      },
    });
    call.session = session;
    return session;
  }

  /** The session's local media; undefined, said with `refused` while the session is still current, when refused. */
  private async startLocal(
    call: CurrentCall,
    session: CallSession,
    screen: boolean,
    refused: string,
  ): Promise<MediaStream | undefined> {
    try {
      return await session.startLocal(screen);
    } catch {
      if (!this.isActive(session)) return undefined;
      call.session = null;
      // A Call or Share nobody heard of is over; an invitation still rings, to be accepted again or declined.
      if (this.shown.callState === 'idle') this.drop();
      this.options.platform.alert(refused);
      return undefined;
    }
  }

  // Session steps are started, not waited for; their failures change nothing on screen.
  private run(step: (session: CallSession) => Promise<void>): void {
    const session = this.call?.session ?? null;
    if (session === null) return;
    step(session).then(
      () => this.showProtection(session),
      () => {},
    );
  }

  // An invitation rings here: a new call on the link it came on, with that channel's keys.
  private ring(from: CallPeer, epoch: number | undefined, link: CallLink, keys: CallKeys | undefined): void {
    this.clearLine();
    const call = this.begin(link, keys, { inviting: false, epoch });
    call.peer = from;
    this.update({ callState: 'in' });
    // The inviter learns which pages it rings on, so it stops once all of them have said no.
    if (typeof from.device === 'string') this.send({ type: 'call-ringing', ...this.toPeer() });
    this.after('ring', CALL_BOUNDS.ringMs, () => this.endUnanswered());
  }
}
