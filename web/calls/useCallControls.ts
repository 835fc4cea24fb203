// The call controls of a channel view: its call state, one session per call on this side, the
// signalling over the channel's realtime link, and the frames that link brings.
import { useLayoutEffect, useRef, useState, type MutableRefObject } from 'react';
import type { EpochSecret } from '../crypto/epochs';
import type { Identifier } from '../crypto/encodings';
import type { CallFrame } from '../wire/records';
import { CallSession } from './CallSession';
import { callFrameAction, callsPossibleHere, type CallState } from './callRules';
import { deriveMediaKey } from './mediaFrame';

export const ALERT_KEY_NOT_READY = 'group key not ready';
export const ALERT_MEDIA_UNAVAILABLE = 'camera / mic / screen unavailable';
export const ALERT_CAMERA_UNAVAILABLE = 'camera / mic unavailable';

export interface CallControlsInput {
  channelId: Identifier;
  currentEpoch: number;
  epochSecrets: ReadonlyMap<number, EpochSecret>;
  /** The channel's realtime link, or null before one is made. */
  socketRef: MutableRefObject<WebSocket | null>;
}

export interface CallControls {
  callState: CallState;
  localStream: MediaStream | null;
  remoteStream: MediaStream | null;
  /** This call's frames are sealed and opened on this side. */
  pqMedia: boolean;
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
  const [pqMedia, setPqMedia] = useState(false);
  const activeCall = useRef<CallSession | null>(null);

  // What the controls read when a click or a frame comes, whichever render made them.
  const latest = useRef(input);
  latest.current = input;

  // Made once per view: clicks, frames and clean-ups all act on one call state.
  const [controls] = useState(() => {
    let state: CallState = 'idle';
    let peer: unknown = null;
    const moveTo = (next: CallState) => {
      state = next;
      setCallState(next);
    };
    const sendRealtime = (frame: CallFrame) => sendOnLink(latest.current.socketRef.current, frame);
    const isActive = (session: CallSession) => activeCall.current === session;

    const createCallSession = (secret: EpochSecret): CallSession => {
      const { channelId, currentEpoch } = latest.current;
      const session: CallSession = new CallSession(deriveMediaKey(secret, channelId, currentEpoch), {
        // A session replaced or hung up says nothing more.
        sendSignal: (frame) => isActive(session) && sendRealtime(frame),
        onRemoteStream: (stream) => {
          if (!isActive(session)) return;
          setRemoteStream(stream);
          setPqMedia(session.pqMedia);
        },
        onState: (connection) => {
          if (!isActive(session)) return;
          setPqMedia(session.pqMedia);
          if (connection === 'connected') moveTo('active');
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
        () => isActive(session) && setPqMedia(session.pqMedia),
        () => {},
      );
    };

    const endCall = (remoteEnded = false) => {
      activeCall.current?.hangup();
      activeCall.current = null;
      peer = null;
      setLocalStream(null);
      setRemoteStream(null);
      setPqMedia(false);
      moveTo('idle');
      if (!remoteEnded) sendRealtime({ type: 'call-end' });
    };

    const startCall = async (screen = false) => {
      const { epochSecrets, currentEpoch } = latest.current;
      const secret = epochSecrets.get(currentEpoch);
      if (secret === undefined) {
        alert(ALERT_KEY_NOT_READY);
        return;
      }
      const session = createCallSession(secret);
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
      setLocalStream(stream);
      sendRealtime({ type: 'call-invite' });
      moveTo('out');
    };

    const acceptCall = async () => {
      const { epochSecrets, currentEpoch } = latest.current;
      const secret = epochSecrets.get(currentEpoch);
      if (secret === undefined || state !== 'in') return;
      const session = createCallSession(secret);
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
      sendRealtime({ type: 'call-accept' });
      moveTo('active');
    };

    const handleCallFrame = (frame: Record<string, unknown>) => {
      const action = callFrameAction(
        { state, peer, session: activeCall.current !== null, callsPossible: callsPossibleHere() },
        frame,
      );
      switch (action.act) {
        case 'ring':
          peer = action.peer;
          moveTo('in');
          break;
        case 'offer':
          peer = action.peer;
          run((session) => session.makeOffer());
          break;
        case 'take-offer':
          run((session) => session.handleOffer(action.sdp));
          break;
        case 'take-answer':
          run((session) => session.handleAnswer(action.sdp));
          break;
        case 'take-ice':
          run((session) => session.handleIce(action.candidate));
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
