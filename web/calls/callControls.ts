// The call controls of a channel view: its call state, one session per call on this side, the
// signalling over the channel's realtime link, and the call frames that link brings. A plain
// object the view subscribes to.
import type { EpochSecret } from '../crypto/epochs';
import type { Identifier } from '../crypto/encodings';
import type { RealtimeFrameData } from '../wire/realtimeLink';
import type { CallAddress, CallFrame } from '../wire/records';
import { CallSession } from './CallSession';
import {
  ANSWERED_ELSEWHERE_TEXT,
  CALL_FRAME_TYPES,
  callFrameAction,
  callsPossibleHere,
  fromOtherUser,
  mediaProtection,
  type CallPeer,
  type CallState,
  type MediaProtection,
} from './callRules';
import { deriveMediaKey } from './mediaFrame';

export const ALERT_KEY_NOT_READY = 'group key not ready';
export const ALERT_MEDIA_UNAVAILABLE = 'camera / mic / screen unavailable';
export const ALERT_CAMERA_UNAVAILABLE = 'camera / mic unavailable';

/** A connection that stays "disconnected" this long is taken as gone; a brief drop may recover. */
export const DISCONNECTED_GRACE_MS = 5_000;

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
  /** The secret of an epoch, fetched when not held; undefined when it cannot be had. */
  load(epoch: number): Promise<EpochSecret | undefined>;
}

/** The channel the view shows: its link and its keys, each undefined until set up. */
export interface CallChannel {
  link: CallLink | undefined;
  keys: CallKeys | undefined;
}

export interface CallControlsOptions {
  /** This device: frames name it as their sender, and frames meant for another device are not for it. */
  deviceId: Identifier;
  /** The signed-in user. */
  userId: string;
  /** The user ids of the channel's members, so an invitation knows whom it rings for. */
  channelMembers?: (channelId: string) => Promise<readonly string[]>;
  /** Puts a line in the view's status line. */
  showStatus?: (text: string) => void;
}

export interface CallSnapshot {
  callState: CallState;
  localStream: MediaStream | null;
  remoteStream: MediaStream | null;
  /** What the panel may say of this call's media protection. */
  pqMedia: MediaProtection;
}

const IDLE: CallSnapshot = { callState: 'idle', localStream: null, remoteStream: null, pqMedia: 'unknown' };

export class CallControls {
  private shown: CallSnapshot = IDLE;
  private readonly listeners = new Set<() => void>();
  private channel: CallChannel = { link: undefined, keys: undefined };
  // The shown channel's link, held and listened to while the view shows it.
  private letGoOfLink: () => void = () => {};

  private session: CallSession | null = null;
  private peer: CallPeer | null = null;
  // The epoch the ringing invitation names (undefined: a peer that names none).
  private invitationEpoch: number | undefined;
  // This side made the call: its "call-end" is for everyone the invitation reached.
  private inviting = false;
  // While this side's invitation rings unanswered: the channel's members, and who declined.
  private members: readonly string[] | null = null;
  private readonly declined = new Set<unknown>();
  // The current call's connection, and what has been seen of its media.
  private linked = false;
  private connected = false;
  private framesOpen: boolean | null = null;
  private lostTimer: ReturnType<typeof setTimeout> | null = null;
  private elsewhereShown = false;
  private fetchingSecret = false;

  constructor(private readonly options: CallControlsOptions) {}

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly snapshot = (): CallSnapshot => this.shown;

  /**
   * The channel the view shows now. Another channel ends the call, said on the call's own link;
   * a new link of the same channel (its keys set up again) carries the call on.
   */
  show(channel: CallChannel): void {
    const before = this.channel;
    if (before.link === channel.link && before.keys === channel.keys) return;
    const moved =
      before.link !== undefined && channel.link !== undefined && before.link.channelId !== channel.link.channelId;
    if (moved) this.leave();
    this.channel = channel;
    if (before.link === channel.link) return;
    const letGo = this.letGoOfLink;
    this.letGoOfLink = channel.link ? this.listen(channel.link) : () => {};
    // Let go of only after the new one is held: frames of the call still went on it.
    letGo();
  }

  /** The view goes away: the call ends, and the link is let go of. */
  dispose(): void {
    this.leave();
    this.letGoOfLink();
    this.letGoOfLink = () => {};
    this.channel = { link: undefined, keys: undefined };
    this.stopLostTimer();
  }

  /** The view leaves its channel or the page goes away: the call ends with it, said on its own link. */
  readonly leave = (): void => {
    if (this.shown.callState !== 'idle') this.endCall(false);
    else if (this.session !== null) {
      // Media still being acquired for a call nobody has heard of.
      this.session.hangup();
      this.session = null;
    }
  };

  readonly startCall = async (screen = false): Promise<void> => {
    const keys = this.channel.keys;
    const epoch = keys?.epoch;
    const secret = epoch === undefined ? undefined : keys!.secrets.get(epoch);
    if (keys === undefined || epoch === undefined || secret === undefined) {
      alert(ALERT_KEY_NOT_READY);
      return;
    }
    this.clearElsewhere();
    const session = this.createCallSession(secret, keys.channelId, epoch);
    const lookup = this.options.channelMembers;
    // Asked at once, so that a decline soon after the invitation already knows who else it rings for.
    // Unknown members (no lookup, or it failed) leave any Decline to end the ringing.
    const memberList = lookup
      ? lookup(String(keys.channelId)).then(
          (list) => list,
          () => null,
        )
      : Promise.resolve(null);
    const stream = await this.startLocal(session, screen, ALERT_MEDIA_UNAVAILABLE);
    if (stream === undefined) return;
    // Given up meanwhile (another press, or the view moved on): nothing is announced.
    if (!this.isActive(session)) return session.hangup();
    if (screen) {
      // The browser's own "Stop sharing" ends the track: the share ends as Hang up does.
      for (const track of stream.getVideoTracks()) {
        track.addEventListener('ended', () => this.isActive(session) && this.endCall(), { once: true });
      }
    }
    this.inviting = true;
    this.members = null;
    this.declined.clear();
    this.sendRealtime({ type: 'call-invite', epoch, ...this.own() });
    this.update({ localStream: stream, callState: 'out' });
    const list = await memberList;
    if (this.isActive(session) && this.peer === null) this.members = list;
  };

  readonly acceptCall = async (): Promise<void> => {
    const keys = this.channel.keys;
    if (this.shown.callState !== 'in' || this.session !== null || this.fetchingSecret || keys === undefined) return;
    const invitation = this.peer;
    const epoch = this.invitationEpoch ?? keys.epoch;
    // The inviter's key comes from the epoch it names, whatever this view holds as current.
    let secret = keys.secrets.get(epoch);
    if (secret === undefined) {
      this.fetchingSecret = true;
      try {
        secret = await keys.load(epoch).catch(() => undefined);
      } finally {
        this.fetchingSecret = false;
      }
      if (this.shown.callState !== 'in' || this.peer !== invitation) return;
    }
    if (secret === undefined) return;
    const session = this.createCallSession(secret, keys.channelId, epoch);
    const stream = await this.startLocal(session, false, ALERT_CAMERA_UNAVAILABLE);
    if (stream === undefined) return;
    // The invitation ended while the camera was being asked for.
    if (!this.isActive(session) || this.shown.callState !== 'in') return session.hangup();
    this.sendRealtime({ type: 'call-accept', ...this.toPeer() });
    this.update({ localStream: stream, callState: 'active' });
  };

  readonly endCall = (remoteEnded = false): void => {
    const wasInviting = this.inviting && this.shown.callState !== 'idle';
    const unanswered = this.peer === null;
    const address = wasInviting ? this.own() : this.toPeer();
    this.stopLostTimer();
    this.session?.hangup();
    this.session = null;
    this.peer = null;
    this.inviting = false;
    this.members = null;
    this.declined.clear();
    this.update(IDLE);
    // The inviter's end reaches every device its invitation rang on, also when a decline ended it.
    if (!remoteEnded || (wasInviting && unanswered)) this.sendRealtime({ type: 'call-end', ...address });
  };

  /** A call frame of the realtime link from another user. */
  readonly handleCallFrame = (frame: RealtimeFrameData): void => {
    const { members, declined } = this;
    const action = callFrameAction(
      {
        state: this.shown.callState,
        peer: this.peer,
        session: this.session !== null,
        linked: this.linked,
        callsPossible: callsPossibleHere(),
        ownDevice: this.ownDevice(),
        awaiting:
          members === null
            ? null
            : new Set(members.filter((user) => user !== this.options.userId && !declined.has(user))),
      },
      frame,
    );
    switch (action.act) {
      case 'ring':
        this.ring(action.peer, action.epoch);
        break;
      case 'replace':
        // The peer's old call is gone: nothing is said to it, which would end its new invitation.
        this.endCall(true);
        this.ring(action.peer, action.epoch);
        break;
      case 'yield':
        if (this.shown.callState === 'out') this.endCall();
        else {
          // Media still being acquired for an invitation nobody has heard of: it is given up.
          this.session?.hangup();
          this.session = null;
        }
        this.ring(action.peer, action.epoch);
        break;
      case 'offer':
        this.peer = action.peer;
        this.members = null;
        this.linked = true;
        this.run((session) => session.makeOffer());
        break;
      case 'refuse':
        this.sendRealtime({ type: 'call-end', ...this.own(), to: action.device, elsewhere: true });
        break;
      case 'take-offer':
        this.linked = true;
        this.run((session) => session.handleOffer(action.sdp));
        break;
      case 'take-answer':
        this.run((session) => session.handleAnswer(action.sdp));
        break;
      case 'take-ice':
        this.run((session) => session.handleIce(action.candidate));
        break;
      case 'declined':
        declined.add(action.user);
        break;
      case 'taken':
        this.endCall(true);
        this.elsewhereShown = true;
        this.showStatus(ANSWERED_ELSEWHERE_TEXT);
        break;
      case 'end':
        this.endCall(true);
        break;
    }
  };

  // Holds the link and hands its call frames from other users to the controls.
  private listen(link: CallLink): () => void {
    const stops = CALL_FRAME_TYPES.map((type) =>
      link.on(type, (frame) => {
        if (fromOtherUser(frame, this.options.userId)) this.handleCallFrame(frame);
      }),
    );
    stops.push(link.hold());
    return () => stops.forEach((stop) => stop());
  }

  private update(change: Partial<CallSnapshot>): void {
    const next = { ...this.shown, ...change };
    if ((Object.keys(next) as (keyof CallSnapshot)[]).every((key) => next[key] === this.shown[key])) return;
    this.shown = next;
    for (const listener of [...this.listeners]) listener();
  }

  private ownDevice(): string {
    return String(this.options.deviceId);
  }

  private own(): CallAddress {
    return { device: this.ownDevice() };
  }

  private toPeer(): CallAddress {
    return typeof this.peer?.device === 'string' ? { ...this.own(), to: this.peer.device } : this.own();
  }

  private sendRealtime(frame: CallFrame): void {
    this.channel.link?.send(frame);
  }

  private isActive(session: CallSession): boolean {
    return this.session === session;
  }

  private showStatus(text: string): void {
    this.options.showStatus?.(text);
  }

  private clearElsewhere(): void {
    if (this.elsewhereShown) this.showStatus('');
    this.elsewhereShown = false;
  }

  private stopLostTimer(): void {
    if (this.lostTimer !== null) clearTimeout(this.lostTimer);
    this.lostTimer = null;
  }

  private showProtection(session: CallSession): void {
    if (!this.isActive(session)) return;
    const { connected, framesOpen } = this;
    this.update({ pqMedia: mediaProtection({ framesOpen, connected, transformsAttached: session.pqMedia }) });
  }

  private createCallSession(secret: EpochSecret, channelId: Identifier, epoch: number): CallSession {
    this.linked = false;
    this.connected = false;
    this.framesOpen = null;
    this.stopLostTimer();
    const session: CallSession = new CallSession(deriveMediaKey(secret, channelId, epoch), {
      // A session replaced or hung up says nothing more.
      sendSignal: (frame) => this.isActive(session) && this.sendRealtime({ ...frame, ...this.toPeer() }),
      onRemoteStream: (stream) => {
        if (!this.isActive(session)) return;
        this.update({ remoteStream: stream });
        this.showProtection(session);
      },
      onState: (connection) => {
        if (!this.isActive(session)) return;
        this.stopLostTimer();
        this.connected = connection === 'connected';
        if (this.connected && this.shown.callState === 'out') this.update({ callState: 'active' });
        // A connection that is gone ends the call as Hang up does; a drop gets a moment to recover.
        if (connection === 'failed' || connection === 'closed') this.endCall();
        else if (connection === 'disconnected') {
          this.lostTimer = setTimeout(() => this.isActive(session) && this.endCall(), DISCONNECTED_GRACE_MS);
        }
        this.showProtection(session);
      },
      onFramesOpen: (opening) => {
        this.framesOpen = opening;
        this.showProtection(session);
      },
    });
    this.session = session;
    return session;
  }

  /** The session's local media; undefined, said with `refused` while the session is still current, when refused. */
  private async startLocal(session: CallSession, screen: boolean, refused: string): Promise<MediaStream | undefined> {
    try {
      return await session.startLocal(screen);
    } catch {
      if (!this.isActive(session)) return undefined;
      this.session = null;
      alert(refused);
      return undefined;
    }
  }

  // Session steps are started, not waited for; their failures change nothing on screen.
  private run(step: (session: CallSession) => Promise<void>): void {
    const session = this.session;
    if (session === null) return;
    step(session).then(
      () => this.showProtection(session),
      () => {},
    );
  }

  private ring(from: CallPeer, epoch: number | undefined): void {
    this.clearElsewhere();
    this.peer = from;
    this.invitationEpoch = epoch;
    this.inviting = false;
    this.update({ callState: 'in' });
  }
}
