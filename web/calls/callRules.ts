// Pure rules of the call controls: what a received call frame does to this view's call, when the
// Call and Share buttons show, and what the call panel says.

export type CallState = 'idle' | 'out' | 'in' | 'active';

/** What the view knows of its call when a frame arrives. */
export interface CallSituation {
  state: CallState;
  /** The other party: the inviter, or the first member to accept this side's invitation. */
  peer: unknown;
  /** A session is held (also while its media is still being acquired). */
  session: boolean;
  /** This web view can hold a peer connection at all. */
  callsPossible: boolean;
}

export type CallFrameAction =
  | { act: 'ring'; peer: unknown }
  | { act: 'offer'; peer: unknown }
  | { act: 'take-offer'; sdp: RTCSessionDescriptionInit }
  | { act: 'take-answer'; sdp: RTCSessionDescriptionInit }
  | { act: 'take-ice'; candidate: RTCIceCandidateInit }
  | { act: 'end' }
  | { act: 'none' };

const NONE: CallFrameAction = { act: 'none' };
const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;

/**
 * A view acts only on its own call. Call frames carry no addressee, so in a channel of three or
 * more every member hears every frame: once the call has a peer, frames from anyone else leave it
 * alone, and an invitation that arrives while a call is held or being made is not taken up.
 */
export function callFrameAction(call: CallSituation, frame: Record<string, unknown>): CallFrameAction {
  const { from } = frame;
  const known = call.peer !== null && call.peer !== undefined;
  const fromPeer = known && from === call.peer;
  switch (frame.type) {
    case 'call-invite':
      return call.state === 'idle' && !call.session && call.callsPossible ? { act: 'ring', peer: from } : NONE;
    case 'call-accept':
      // The first member to accept this side's invitation becomes the peer; a second one is not offered to.
      return call.state === 'out' && !known && call.session ? { act: 'offer', peer: from } : NONE;
    case 'signal':
      if (!fromPeer || !call.session || !isRecord(frame.sdp)) return NONE;
      if (frame.kind === 'offer') return { act: 'take-offer', sdp: frame.sdp as unknown as RTCSessionDescriptionInit };
      if (frame.kind === 'answer')
        return { act: 'take-answer', sdp: frame.sdp as unknown as RTCSessionDescriptionInit };
      return NONE;
    case 'ice':
      return fromPeer && call.session && isRecord(frame.candidate)
        ? { act: 'take-ice', candidate: frame.candidate as RTCIceCandidateInit }
        : NONE;
    case 'call-end':
      // Before anyone accepted, a decline of whoever heard the invitation ends it.
      return call.state !== 'idle' && (fromPeer || !known) ? { act: 'end' } : NONE;
    default:
      return NONE;
  }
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

export const MEDIA_PROTECTED_TEXT = ' · media E2E-encrypted with the PQ group key over a classical WebRTC transport';
export const MEDIA_UNPROTECTED_TEXT = " · this call's media is not end-to-end encrypted";

/** The panel's line: the state, and whether this call's frames really are sealed. */
export function callPanelText(state: Exclude<CallState, 'idle'>, pqMedia: boolean): string {
  return CALL_STATE_TEXT[state] + (pqMedia ? MEDIA_PROTECTED_TEXT : MEDIA_UNPROTECTED_TEXT);
}
