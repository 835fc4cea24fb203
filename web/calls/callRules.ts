// Pure rules of the call controls: what a received call frame does to this view's call, when the
// Call and Share buttons show, and what the call panel says.

export type CallState = 'idle' | 'out' | 'in' | 'active';

/** The one device at the other end of a call: its user (the relay's `from`) and the device it names. */
export interface CallPeer {
  user: unknown;
  /** Undefined for a peer whose frames name no device. */
  device: unknown;
}

/** What the view knows of its call when a frame arrives. */
export interface CallSituation {
  state: CallState;
  /** The other party: the inviting device, or the first device to accept this side's invitation. */
  peer: CallPeer | null;
  /** A session is held (also while its media is still being acquired). */
  session: boolean;
  /** The session has made or taken an offer: this side's call has a connection. */
  linked: boolean;
  /** This web view can hold a peer connection at all. */
  callsPossible: boolean;
  /** This device's id, which frames meant for it name in `to`. */
  ownDevice: string;
  /**
   * While this side's invitation rings unanswered: the other members it still rings for, or null
   * when they are not known (then any decline ends it, as between two people).
   */
  awaiting: ReadonlySet<unknown> | null;
}

export type CallFrameAction =
  | { act: 'ring'; peer: CallPeer; epoch: number | undefined }
  /** The peer invites again: its old call is gone, so this one ends without a word and the new one rings. */
  | { act: 'replace'; peer: CallPeer; epoch: number | undefined }
  /** Both invited at once and the other device keeps its call: this side gives its own up and rings. */
  | { act: 'yield'; peer: CallPeer; epoch: number | undefined }
  | { act: 'offer'; peer: CallPeer }
  /** A device accepted after another had: it is told the call was answered elsewhere. */
  | { act: 'refuse'; device: string }
  | { act: 'take-offer'; sdp: RTCSessionDescriptionInit }
  | { act: 'take-answer'; sdp: RTCSessionDescriptionInit }
  | { act: 'take-ice'; candidate: RTCIceCandidateInit }
  | { act: 'end' }
  /** The invitation was answered by another device: it stops ringing here. */
  | { act: 'taken' }
  /** One member declined; the invitation still rings for the others. */
  | { act: 'declined'; user: unknown }
  | { act: 'none' };

const NONE: CallFrameAction = { act: 'none' };
const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;

/** The epoch an invitation names: a whole number, absent from peers that name none, anything else malformed. */
function invitedEpoch(frame: Record<string, unknown>): number | undefined | null {
  const { epoch } = frame;
  if (epoch === undefined) return undefined;
  return typeof epoch === 'number' && Number.isSafeInteger(epoch) && epoch >= 0 ? epoch : null;
}

/**
 * Of two devices that invite each other at the same moment, the one with the lower id keeps its
 * outgoing call; the other takes the invitation as an incoming one.
 */
export function keepsOwnInvitation(ownDevice: string, otherDevice: unknown): boolean {
  return typeof otherDevice !== 'string' || ownDevice < otherDevice;
}

/**
 * A view acts only on its own call, which has one peer device. Every member's view on the channel
 * hears every frame, so frames name the device they come from (`device`) and, when meant for one
 * device, that device (`to`): frames from anyone but the peer device, or meant for another device,
 * leave the call alone. Peers whose frames name no device are matched by their user alone.
 */
export function callFrameAction(call: CallSituation, frame: Record<string, unknown>): CallFrameAction {
  const { from, device, to } = frame;
  if (device !== undefined && typeof device !== 'string') return NONE;
  if (to !== undefined && typeof to !== 'string') return NONE;
  const sender: CallPeer = { user: from, device };
  const fromPeer = call.peer !== null && from === call.peer.user && device === call.peer.device;
  const forHere = to === undefined || to === call.ownDevice;
  // The inviter speaks to another device before this one has a connection: the invitation was taken there.
  const takenElsewhere = fromPeer && !forHere && (call.state === 'in' || (call.state === 'active' && !call.linked));
  switch (frame.type) {
    case 'call-invite': {
      const epoch = invitedEpoch(frame);
      if (epoch === null || !forHere || !call.callsPossible) return NONE;
      if (fromPeer && call.state !== 'idle') return { act: 'replace', peer: sender, epoch };
      if (call.state === 'idle' && !call.session) return { act: 'ring', peer: sender, epoch };
      // Own media being acquired for a call, or own invitation ringing unanswered: both invited at once.
      const ownInvitation = (call.state === 'idle' && call.session) || (call.state === 'out' && call.peer === null);
      if (ownInvitation && typeof device === 'string' && !keepsOwnInvitation(call.ownDevice, device)) {
        return { act: 'yield', peer: sender, epoch };
      }
      return NONE;
    }
    case 'call-accept':
      if (!forHere) return NONE;
      // The first device to accept this side's invitation becomes the peer; a later one is turned away.
      if (call.state === 'out' && call.peer === null && call.session) return { act: 'offer', peer: sender };
      if (to === call.ownDevice && call.peer !== null && !fromPeer && typeof device === 'string') {
        return { act: 'refuse', device };
      }
      return NONE;
    case 'signal':
      if (takenElsewhere) return { act: 'taken' };
      if (!fromPeer || !forHere || !call.session || !isRecord(frame.sdp)) return NONE;
      if (frame.kind === 'offer') return { act: 'take-offer', sdp: frame.sdp as unknown as RTCSessionDescriptionInit };
      if (frame.kind === 'answer')
        return { act: 'take-answer', sdp: frame.sdp as unknown as RTCSessionDescriptionInit };
      return NONE;
    case 'ice':
      if (takenElsewhere) return { act: 'taken' };
      return fromPeer && forHere && call.session && isRecord(frame.candidate)
        ? { act: 'take-ice', candidate: frame.candidate as RTCIceCandidateInit }
        : NONE;
    case 'call-end':
      if (call.state === 'idle') return NONE;
      if (takenElsewhere) return { act: 'taken' };
      if (fromPeer && forHere) {
        // Turned away as a late acceptance, or the invitation ended or the peer hung up.
        return frame.elsewhere === true && !call.linked ? { act: 'taken' } : { act: 'end' };
      }
      // A decline of this side's unanswered invitation is meant for this device; a call-end meant
      // for everyone is another inviter withdrawing its own invitation. Peers naming no device
      // meant every call-end they sent.
      if (
        call.state === 'out' &&
        call.peer === null &&
        (to === call.ownDevice || (to === undefined && device === undefined))
      ) {
        const rest = call.awaiting;
        const last = rest === null || [...rest].every((user) => user === from);
        return last ? { act: 'end' } : { act: 'declined', user: from };
      }
      return NONE;
    default:
      return NONE;
  }
}

/** The kinds of the call frames on a channel's realtime link. */
export const CALL_FRAME_TYPES = ['call-invite', 'call-accept', 'call-end', 'signal', 'ice'];

/** Whether a frame comes from another user: only those reach the call controls. */
export function fromOtherUser(frame: Record<string, unknown>, userId: string): boolean {
  const { from } = frame;
  return from !== undefined && from !== null && from !== '' && from !== userId;
}

/** Whether this web view can make calls at all: without a peer connection there is nothing to call with. */
export function callsPossibleHere(): boolean {
  return typeof (globalThis as { RTCPeerConnection?: unknown }).RTCPeerConnection === 'function';
}

export const CALL_STATE_TEXT: Record<Exclude<CallState, 'idle'>, string> = {
  out: 'Ringing…',
  in: 'Incoming call',
  active: 'In call',
};

/**
 * What is known of this call's media: none flows yet; it arrives sealed and opens; it flows
 * unsealed; or the frames that arrive keep failing to open.
 */
export type MediaProtection = 'unknown' | 'sealed' | 'plain' | 'failing';

export const MEDIA_PROTECTED_TEXT = ' · media E2E-encrypted with the PQ group key over a classical WebRTC transport';
export const MEDIA_UNPROTECTED_TEXT = " · this call's media is not end-to-end encrypted";
export const MEDIA_FAILING_TEXT = " · the other side's media cannot be opened with this channel's key";
/** The status line of a device whose invitation was taken by another device, or that accepted too late. */
export const ANSWERED_ELSEWHERE_TEXT = 'The call was answered elsewhere.';

/**
 * What may be said of a call's media: frames that keep failing to open say so; a connection whose
 * frames are not sealed (the transforms could not be attached) is plain; sealed only once a
 * received frame opened under the key.
 */
export function mediaProtection(media: {
  framesOpen: boolean | null;
  connected: boolean;
  transformsAttached: boolean;
}): MediaProtection {
  if (media.framesOpen === false) return 'failing';
  if (media.connected && !media.transformsAttached) return 'plain';
  if (media.framesOpen === true && media.transformsAttached) return 'sealed';
  return 'unknown';
}

const MEDIA_TEXT: Record<MediaProtection, string> = {
  unknown: '',
  sealed: MEDIA_PROTECTED_TEXT,
  plain: MEDIA_UNPROTECTED_TEXT,
  failing: MEDIA_FAILING_TEXT,
};

/** The panel's line: the state, and, once media flows, whether its frames really are sealed. */
export function callPanelText(state: Exclude<CallState, 'idle'>, media: MediaProtection): string {
  return CALL_STATE_TEXT[state] + MEDIA_TEXT[media];
}
