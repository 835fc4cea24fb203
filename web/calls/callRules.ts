// Pure rules of the call controls: what a received call frame does to this view's call, when the
// Call and Share buttons show, and what the call panel says.
import type { CallFrame } from '../wire/records';

export type CallState = 'idle' | 'out' | 'in' | 'active';

/**
 * The one page at the other end of a call: its user (the relay's `from`), its device, and the
 * page's own call id on that device. Undefined device or page: a peer whose frames name none.
 */
export interface CallPeer {
  user: string;
  device: unknown;
  page?: unknown;
}

/** How long a call may wait on the other side before it ends; every call timer reads these. */
export const CALL_BOUNDS = {
  /** An invitation nobody answers stops ringing, on both sides. */
  ringMs: 45_000,
  /** The inviter waits this long for devices to say the invitation rings; with none ringing then, it ends. */
  ackMs: 4_000,
  /** An accepted call whose offer has not come by then ends. */
  offerMs: 10_000,
  /** A call whose connection has not come up this long after the offer ends. */
  connectMs: 20_000,
  /** A connection that stays "disconnected" this long is taken as gone; a brief drop may recover. */
  disconnectedGraceMs: 5_000,
} as const;

/** What the view knows of its call when a frame arrives. */
export interface CallSituation {
  state: CallState;
  /** The other party: the inviting page, or the first page to accept this side's invitation. */
  peer: CallPeer | null;
  /** A session is held (also while its media is still being acquired). */
  session: boolean;
  /** The session has made or taken an offer: this side's call has a connection. */
  hasOffer: boolean;
  /** Some page has answered this side's invitation (it rings there, was declined, or is busy). */
  invitationAnswered: boolean;
  /** This web view can hold a peer connection at all. */
  callsPossible: boolean;
  /** The signed-in user, whom frames meant for this page name in `toUser`. */
  ownUser: string;
  /** This device's id, which frames meant for it name in `to`. */
  ownDevice: string;
  /** This page's call id, which frames meant for it name in `toPage`. */
  ownPage: string;
  /**
   * The frame came on another channel's link than the call's, while a call is held: that channel
   * hears only that this page is busy.
   */
  otherLink?: boolean;
}

export type CallFrameAction =
  | { act: 'ring'; peer: CallPeer; epoch: number | undefined }
  /** The peer invites again: its old call is gone, so this one ends without a word and the new one rings. */
  | { act: 'replace'; peer: CallPeer; epoch: number | undefined }
  /** Both invited at once and the other device keeps its call: this side gives its own up and rings. */
  | { act: 'yield'; peer: CallPeer; epoch: number | undefined }
  /** An invitation while this page is in another call: it is told so. */
  | { act: 'answer-busy'; peer: CallPeer }
  | { act: 'offer'; peer: CallPeer }
  /** A page accepted after another had: it is told the call was answered elsewhere. */
  | { act: 'refuse'; peer: CallPeer }
  | { act: 'take-offer'; sdp: RTCSessionDescriptionInit }
  | { act: 'take-answer'; sdp: RTCSessionDescriptionInit }
  | { act: 'take-ice'; candidate: RTCIceCandidateInit }
  /** The peer ended the call; `reason`: it could not be connected, which this side says too. */
  | { act: 'end'; reason?: typeof NOT_CONNECTED_REASON }
  /** The invitation was answered by another device or page: it stops ringing here. */
  | { act: 'taken' }
  /** This side's invitation rings on that page. */
  | { act: 'ringing'; peer: CallPeer }
  /** That page declined this side's invitation. */
  | { act: 'declined'; peer: CallPeer }
  /** That page is in another call: this side's invitation does not ring there. */
  | { act: 'busy'; peer: CallPeer }
  | { act: 'none' };

const NONE: CallFrameAction = { act: 'none' };
/** A `call-end`'s `reason` when the call ended because it could not be connected. */
export const NOT_CONNECTED_REASON = 'not-connected' satisfies Extract<CallFrame, { type: 'call-end' }>['reason'];
const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;
const textOrAbsent = (value: unknown) => value === undefined || typeof value === 'string';

/** The epoch an invitation names: a whole number, absent from peers that name none, anything else malformed. */
function invitedEpoch(frame: Record<string, unknown>): number | undefined | null {
  const { epoch } = frame;
  if (epoch === undefined) return undefined;
  return typeof epoch === 'number' && Number.isSafeInteger(epoch) && epoch >= 0 ? epoch : null;
}

/**
 * Of two pages that invite each other at the same moment, the one whose user the server names
 * first (then its device) keeps its outgoing call; the other takes the invitation as an incoming
 * one. Both sides compute the same answer, and a sender's own claims cannot win it alone: its
 * user is the server's word. A sender that names no device loses nothing to it.
 */
export function keepsOwnInvitation(own: CallPeer, other: CallPeer): boolean {
  if (typeof other.device !== 'string') return true;
  if (own.user !== other.user) return own.user < other.user;
  return String(own.device) < other.device;
}

/** One name for a page at the other end, to count which pages ring and which answered. */
export function peerKey(peer: CallPeer): string {
  return JSON.stringify([peer.user, peer.device ?? null, peer.page ?? null]);
}

// While a call goes on elsewhere, the situation another channel's invitations meet.
const BUSY_ELSEWHERE = { state: 'active', peer: null, session: true, hasOffer: true } as const;

/**
 * A view acts only on its own call, which has one peer page. Every member's view on the channel
 * hears every frame, so frames name the device and page they come from (`device`, `page`) and,
 * when meant for one page, that user, device and page (`toUser`, `to`, `toPage`): frames from
 * anyone but the peer page, or meant for another, leave the call alone. Only `from` is the
 * server's word; the rest are the sender's claims, so a page answers the user `from` names, and a
 * frame naming another user is not for this page whatever device it names. A frame naming a
 * device but no user is for no page: its addressee cannot be told from a claim. Peers whose frames
 * name no device are matched by their user alone, and peers that name no page by their device.
 */
export function callFrameAction(call: CallSituation, frame: Record<string, unknown>): CallFrameAction {
  if (call.otherLink) {
    const action = callFrameAction({ ...call, ...BUSY_ELSEWHERE, otherLink: false }, frame);
    return action.act === 'answer-busy' ? action : NONE;
  }
  const { from, device, page, to, toPage, toUser } = frame;
  if (typeof from !== 'string' || ![device, page, to, toPage, toUser].every(textOrAbsent)) return NONE;
  if (to !== undefined && toUser === undefined) return NONE;
  const sender: CallPeer = { user: from, device, page };
  const peer = call.peer;
  const fromPeer =
    peer !== null && from === peer.user && device === peer.device && (peer.page === undefined || page === peer.page);
  const forHere =
    (toUser === undefined || toUser === call.ownUser) &&
    (to === undefined || (to === call.ownDevice && (toPage === undefined || toPage === call.ownPage)));
  const meantForHere = to !== undefined && forHere;
  // This side's invitation rings and nobody has accepted it yet.
  const ownRinging = call.state === 'out' && peer === null;
  // The inviter speaks to another page before this one has a connection: the invitation was taken
  // there. Once this page has accepted, the inviter turning a later acceptance away says nothing.
  const refusingAnother = frame.type === 'call-end' && frame.elsewhere === true;
  const takenElsewhere =
    fromPeer && !forHere && (call.state === 'in' || (call.state === 'active' && !call.hasOffer && !refusingAnother));
  switch (frame.type) {
    case 'call-invite': {
      const epoch = invitedEpoch(frame);
      if (epoch === null || !forHere || !call.callsPossible) return NONE;
      if (fromPeer && call.state !== 'idle') return { act: 'replace', peer: sender, epoch };
      if (call.state === 'idle' && !call.session) return { act: 'ring', peer: sender, epoch };
      // Peers that name no device could not tell a busy answer meant for them.
      if (typeof device !== 'string') return NONE;
      // Both invited at once: own media being acquired for a call, or own invitation out before
      // anyone answered it. Every other member of the call's channel is invited, and only they
      // are heard on its link. Once a page answered, this invitation is under way, and another
      // one is answered busy like any other.
      const crossing = (call.state === 'idle' && call.session) || (ownRinging && !call.invitationAnswered);
      if (!crossing) return { act: 'answer-busy', peer: sender };
      const own: CallPeer = { user: call.ownUser, device: call.ownDevice };
      return keepsOwnInvitation(own, sender) ? NONE : { act: 'yield', peer: sender, epoch };
    }
    case 'call-accept':
      if (!forHere) return NONE;
      // The first page to accept this side's invitation becomes the peer; a later one is turned away.
      if (ownRinging && call.session) return { act: 'offer', peer: sender };
      if (meantForHere && peer !== null && !fromPeer && typeof device === 'string')
        return { act: 'refuse', peer: sender };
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
        if (frame.elsewhere === true && !call.hasOffer) return { act: 'taken' };
        return frame.reason === NOT_CONNECTED_REASON ? { act: 'end', reason: NOT_CONNECTED_REASON } : { act: 'end' };
      }
      // A decline of this side's unanswered invitation is meant for this page; a call-end meant
      // for everyone is another inviter withdrawing its own invitation. Peers naming no device
      // meant every call-end they sent.
      if (ownRinging && (meantForHere || (to === undefined && device === undefined))) {
        return { act: 'declined', peer: sender };
      }
      return NONE;
    case 'call-ringing':
      return ownRinging && meantForHere ? { act: 'ringing', peer: sender } : NONE;
    case 'call-busy':
      return ownRinging && meantForHere ? { act: 'busy', peer: sender } : NONE;
    default:
      return NONE;
  }
}

/**
 * What this side's unanswered invitation has heard: the pages it rings on, the pages that are in
 * other calls, the people who declined, and whether the time for pages to say they ring is over.
 */
export interface InvitationTally {
  readonly ringingPages: ReadonlyMap<string, CallPeer>;
  readonly busyPages: ReadonlySet<string>;
  /** Users: a decline on one of their pages is a no from all of them. */
  readonly declinedBy: ReadonlySet<string>;
  readonly ackOver: boolean;
}

export const FRESH_TALLY: InvitationTally = {
  ringingPages: new Map(),
  busyPages: new Set(),
  declinedBy: new Set(),
  ackOver: false,
};

/** What an invitation hears: a page rings, declines or is busy, or the time to say it rings is over. */
export type TallyEvent = Extract<CallFrameAction, { act: 'ringing' | 'declined' | 'busy' }> | { act: 'ack-over' };

/** Whether the invitation goes on ringing, or ends because nobody answered or everyone reached was busy. */
export type TallyOutcome = 'rings' | 'no-answer' | 'busy';

/** The tally after one more thing heard, and whether the invitation still rings anywhere. */
export function tallyInvitation(
  tally: InvitationTally,
  event: TallyEvent,
): { tally: InvitationTally; outcome: TallyOutcome } {
  const ringingPages = new Map(tally.ringingPages);
  const busyPages = new Set(tally.busyPages);
  const declinedBy = new Set(tally.declinedBy);
  let ackOver = tally.ackOver;
  switch (event.act) {
    case 'ringing': {
      const key = peerKey(event.peer);
      if (!busyPages.has(key) && !declinedBy.has(event.peer.user)) ringingPages.set(key, event.peer);
      break;
    }
    case 'declined':
      declinedBy.add(event.peer.user);
      for (const [key, page] of ringingPages) if (page.user === event.peer.user) ringingPages.delete(key);
      break;
    case 'busy': {
      const key = peerKey(event.peer);
      ringingPages.delete(key);
      busyPages.add(key);
      break;
    }
    case 'ack-over':
      ackOver = true;
      break;
  }
  // Busy only when nobody said no: a busy answer from someone else never stands in for a decline.
  const outcome =
    !ackOver || ringingPages.size > 0 ? 'rings' : busyPages.size > 0 && declinedBy.size === 0 ? 'busy' : 'no-answer';
  return { tally: { ringingPages, busyPages, declinedBy, ackOver }, outcome };
}

/** Whether any page has answered the invitation: it rings there, was declined, or is busy. */
export function invitationAnswered(tally: InvitationTally): boolean {
  return tally.ringingPages.size > 0 || tally.busyPages.size > 0 || tally.declinedBy.size > 0;
}

/** The kinds of the call frames on a channel's realtime link. */
export const CALL_FRAME_TYPES = [
  'call-invite',
  'call-accept',
  'call-end',
  'call-ringing',
  'call-busy',
  'signal',
  'ice',
];

/** Whether a frame comes from another user: only those reach the call controls. */
export function fromOtherUser(frame: Record<string, unknown>, userId: string): boolean {
  const { from } = frame;
  return from !== undefined && from !== null && from !== '' && from !== userId;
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
/** The inviter's status line when its invitation rang nowhere, or nobody answered it in time. */
export const NO_ANSWER_TEXT = 'No answer.';
/** The inviter's status line when the pages it reached were in other calls. */
export const BUSY_TEXT = 'Busy: the person you called is in another call.';
/** The status line of a page whose invitation rang out unanswered. */
export const MISSED_TEXT = 'Missed call.';
/** The status line when the other side went silent before the call connected. */
export const NOT_CONNECTED_TEXT = 'The call could not be connected.';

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
