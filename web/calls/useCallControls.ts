// The call controls of a channel view: its call state, one session per call on this side, the
// signalling over the channel's realtime link, and the frames that link brings.
import { useEffect, useLayoutEffect, useRef, useState, type MutableRefObject } from 'react';
import type { EpochSecret } from '../crypto/epochs';
import type { Identifier } from '../crypto/encodings';
import type { CallAddress, CallFrame } from '../wire/records';
import { CallSession } from './CallSession';
import {
  ANSWERED_ELSEWHERE_TEXT,
  callFrameAction,
  callsPossibleHere,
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

export interface CallControlsInput {
  channelId: Identifier;
  currentEpoch: number;
  epochSecrets: ReadonlyMap<number, EpochSecret>;
  /** The channel's realtime link, or null before one is made. */
  socketRef: MutableRefObject<WebSocket | null>;
  /** This device: frames name it as their sender, and frames meant for another device are not for it. */
  deviceId: Identifier;
  /** The signed-in user. */
  userId: string;
  /** The secret of an epoch an invitation names, fetched when not held; undefined when it cannot be had. */
  loadEpochSecret?: (epoch: number) => Promise<EpochSecret | undefined>;
  /** The user ids of the channel's members, so an invitation knows whom it rings for. */
  channelMembers?: (channelId: string) => Promise<readonly string[]>;
  /** Puts a line in the view's status line. */
  showStatus?: (text: string) => void;
}

export interface CallControls {
  callState: CallState;
  localStream: MediaStream | null;
  remoteStream: MediaStream | null;
  /** What the panel may say of this call's media protection. */
  pqMedia: MediaProtection;
  startCall(screen?: boolean): Promise<void>;
  acceptCall(): Promise<void>;
  endCall(remoteEnded?: boolean): void;
  /** A frame of the realtime link from another user. */
  handleCallFrame(frame: Record<string, unknown>): void;
}

/** Sends one frame on the link; one still connecting sends it once open, a closed one drops it. */
function sendOnLink(socket: WebSocket | null, frame: CallFrame): void {
  if (socket === null) return;
  const text = JSON.stringify(frame);
  if (socket.readyState === WebSocket.OPEN) socket.send(text);
  else if (socket.readyState === WebSocket.CONNECTING) {
    socket.addEventListener('open', () => socket.send(text), { once: true });
  }
}

export function useCallControls(input: CallControlsInput): CallControls {
  const [callState, setCallState] = useState<CallState>('idle');
  const [localStream, setLocalStream] = useState<MediaStream | null>(null);
  const [remoteStream, setRemoteStream] = useState<MediaStream | null>(null);
  const [pqMedia, setPqMedia] = useState<MediaProtection>('unknown');
  const activeCall = useRef<CallSession | null>(null);

  // What the controls read when a click or a frame comes, whichever render made them.
  const latest = useRef(input);
  latest.current = input;

  // Made once per view: clicks, frames and clean-ups all act on one call state.
  const [controls] = useState(() => {
    let state: CallState = 'idle';
    let peer: CallPeer | null = null;
    // The epoch the ringing invitation names (undefined: a peer that names none).
    let invitationEpoch: number | undefined;
    // This side made the call: its "call-end" is for everyone the invitation reached.
    let inviting = false;
    // While this side's invitation rings unanswered: the channel's members, and who declined.
    let members: readonly string[] | null = null;
    const declined = new Set<unknown>();
    // The current call's connection, and what has been seen of its media.
    let linked = false;
    let connected = false;
    let framesOpen: boolean | null = null;
    let lostTimer: ReturnType<typeof setTimeout> | null = null;
    let elsewhereShown = false;
    let fetchingSecret = false;

    const moveTo = (next: CallState) => {
      state = next;
      setCallState(next);
    };
    const ownDevice = () => String(latest.current.deviceId);
    const own = (): CallAddress => ({ device: ownDevice() });
    const toPeer = (): CallAddress => (typeof peer?.device === 'string' ? { ...own(), to: peer.device } : own());
    const sendRealtime = (frame: CallFrame) => sendOnLink(latest.current.socketRef.current, frame);
    const isActive = (session: CallSession) => activeCall.current === session;
    const showStatus = (text: string) => latest.current.showStatus?.(text);
    const clearElsewhere = () => {
      if (elsewhereShown) showStatus('');
      elsewhereShown = false;
    };

    const stopLostTimer = () => {
      if (lostTimer !== null) clearTimeout(lostTimer);
      lostTimer = null;
    };

    const showProtection = (session: CallSession) => {
      if (!isActive(session)) return;
      if (framesOpen === false) setPqMedia('failing');
      else if (connected && !session.pqMedia) setPqMedia('plain');
      else if (framesOpen === true && session.pqMedia) setPqMedia('sealed');
      else setPqMedia('unknown');
    };

    const createCallSession = (secret: EpochSecret, epoch: number): CallSession => {
      const { channelId } = latest.current;
      linked = false;
      connected = false;
      framesOpen = null;
      stopLostTimer();
      const session: CallSession = new CallSession(deriveMediaKey(secret, channelId, epoch), {
        // A session replaced or hung up says nothing more.
        sendSignal: (frame) => isActive(session) && sendRealtime({ ...frame, ...toPeer() }),
        onRemoteStream: (stream) => {
          if (!isActive(session)) return;
          setRemoteStream(stream);
          showProtection(session);
        },
        onState: (connection) => {
          if (!isActive(session)) return;
          stopLostTimer();
          connected = connection === 'connected';
          if (connected && state === 'out') moveTo('active');
          // A connection that is gone ends the call as Hang up does; a drop gets a moment to recover.
          if (connection === 'failed' || connection === 'closed') endCall();
          else if (connection === 'disconnected') {
            lostTimer = setTimeout(() => isActive(session) && endCall(), DISCONNECTED_GRACE_MS);
          }
          showProtection(session);
        },
        onFramesOpen: (opening) => {
          framesOpen = opening;
          showProtection(session);
        },
      });
      activeCall.current = session;
      return session;
    };

    // Session steps are started, not waited for; their failures change nothing on screen.
    const run = (step: (session: CallSession) => Promise<void>) => {
      const session = activeCall.current;
      if (session === null) return;
      step(session).then(
        () => showProtection(session),
        () => {},
      );
    };

    const endCall = (remoteEnded = false) => {
      const wasInviting = inviting && state !== 'idle';
      const unanswered = peer === null;
      const address = wasInviting ? own() : toPeer();
      stopLostTimer();
      activeCall.current?.hangup();
      activeCall.current = null;
      peer = null;
      inviting = false;
      members = null;
      declined.clear();
      setLocalStream(null);
      setRemoteStream(null);
      setPqMedia('unknown');
      moveTo('idle');
      // The inviter's end reaches every device its invitation rang on, also when a decline ended it.
      if (!remoteEnded || (wasInviting && unanswered)) sendRealtime({ type: 'call-end', ...address });
    };

    const startCall = async (screen = false) => {
      const { epochSecrets, currentEpoch, channelId } = latest.current;
      const secret = epochSecrets.get(currentEpoch);
      if (secret === undefined) {
        alert(ALERT_KEY_NOT_READY);
        return;
      }
      clearElsewhere();
      const session = createCallSession(secret, currentEpoch);
      const lookup = latest.current.channelMembers;
      // Asked at once, so that a decline soon after the invitation already knows who else it rings for.
      // Unknown members (no lookup, or it failed) leave any Decline to end the ringing.
      const memberList = lookup
        ? lookup(String(channelId)).then(
            (list) => list,
            () => null,
          )
        : Promise.resolve(null);
      let stream: MediaStream;
      try {
        stream = await session.startLocal(screen);
      } catch {
        if (!isActive(session)) return;
        activeCall.current = null;
        alert(ALERT_MEDIA_UNAVAILABLE);
        return;
      }
      // Given up meanwhile (another press, or the view moved on): nothing is announced.
      if (!isActive(session)) return session.hangup();
      if (screen) {
        // The browser's own "Stop sharing" ends the track: the share ends as Hang up does.
        for (const track of stream.getVideoTracks()) {
          track.addEventListener('ended', () => isActive(session) && endCall(), { once: true });
        }
      }
      setLocalStream(stream);
      inviting = true;
      members = null;
      declined.clear();
      sendRealtime({ type: 'call-invite', epoch: currentEpoch, ...own() });
      moveTo('out');
      const list = await memberList;
      if (isActive(session) && peer === null) members = list;
    };

    const acceptCall = async () => {
      if (state !== 'in' || activeCall.current !== null || fetchingSecret) return;
      const invitation = peer;
      const epoch = invitationEpoch ?? latest.current.currentEpoch;
      // The inviter's key comes from the epoch it names, whatever this view holds as current.
      let secret = latest.current.epochSecrets.get(epoch);
      const load = latest.current.loadEpochSecret;
      if (secret === undefined && load !== undefined) {
        fetchingSecret = true;
        try {
          secret = await load(epoch).catch(() => undefined);
        } finally {
          fetchingSecret = false;
        }
        if (state !== 'in' || peer !== invitation) return;
      }
      if (secret === undefined) return;
      const session = createCallSession(secret, epoch);
      let stream: MediaStream;
      try {
        stream = await session.startLocal(false);
      } catch {
        if (!isActive(session)) return;
        activeCall.current = null;
        alert(ALERT_CAMERA_UNAVAILABLE);
        return;
      }
      // The invitation ended while the camera was being asked for.
      if (!isActive(session) || state !== 'in') return session.hangup();
      setLocalStream(stream);
      sendRealtime({ type: 'call-accept', ...toPeer() });
      moveTo('active');
    };

    const ring = (from: CallPeer, epoch: number | undefined) => {
      clearElsewhere();
      peer = from;
      invitationEpoch = epoch;
      inviting = false;
      moveTo('in');
    };

    const handleCallFrame = (frame: Record<string, unknown>) => {
      const action = callFrameAction(
        {
          state,
          peer,
          session: activeCall.current !== null,
          linked,
          callsPossible: callsPossibleHere(),
          ownDevice: ownDevice(),
          awaiting:
            members === null
              ? null
              : new Set(members.filter((user) => user !== latest.current.userId && !declined.has(user))),
        },
        frame,
      );
      switch (action.act) {
        case 'ring':
          ring(action.peer, action.epoch);
          break;
        case 'replace':
          // The peer's old call is gone: nothing is said to it, which would end its new invitation.
          endCall(true);
          ring(action.peer, action.epoch);
          break;
        case 'yield':
          if (state === 'out') endCall();
          else {
            // Media still being acquired for an invitation nobody has heard of: it is given up.
            activeCall.current?.hangup();
            activeCall.current = null;
          }
          ring(action.peer, action.epoch);
          break;
        case 'offer':
          peer = action.peer;
          members = null;
          linked = true;
          run((session) => session.makeOffer());
          break;
        case 'refuse':
          sendRealtime({ type: 'call-end', ...own(), to: action.device, elsewhere: true });
          break;
        case 'take-offer':
          linked = true;
          run((session) => session.handleOffer(action.sdp));
          break;
        case 'take-answer':
          run((session) => session.handleAnswer(action.sdp));
          break;
        case 'take-ice':
          run((session) => session.handleIce(action.candidate));
          break;
        case 'declined':
          declined.add(action.user);
          break;
        case 'taken':
          endCall(true);
          elsewhereShown = true;
          showStatus(ANSWERED_ELSEWHERE_TEXT);
          break;
        case 'end':
          endCall(true);
          break;
      }
    };

    /** The view leaves its channel or goes away: the call ends with it, said on its own link. */
    const leave = () => {
      if (state !== 'idle') endCall(false);
      else if (activeCall.current !== null) {
        // Media still being acquired for a call nobody has heard of.
        activeCall.current.hangup();
        activeCall.current = null;
      }
    };

    return { startCall, acceptCall, endCall, handleCallFrame, leave };
  });

  // A layout clean-up runs before the channel's link is closed (a passive clean-up), so the
  // "call-end" still leaves on the call's own channel, and nothing of the call reaches the next.
  const { channelId } = input;
  useLayoutEffect(() => controls.leave, [controls, channelId]);

  // A page that goes away (reload, closed tab) ends its call on the way out, as far as it can.
  useEffect(() => {
    window.addEventListener('pagehide', controls.leave);
    return () => window.removeEventListener('pagehide', controls.leave);
  }, [controls]);

  return {
    callState,
    localStream,
    remoteStream,
    pqMedia,
    startCall: controls.startCall,
    acceptCall: controls.acceptCall,
    endCall: controls.endCall,
    handleCallFrame: controls.handleCallFrame,
  };
}
