// The call pieces of the channel view: the Call and Share buttons, and the panel of a call.
import { useEffect, useRef } from 'react';
import { useFeature } from '../updates/CapabilitiesProvider';
import { callPanelText, type CallState, type MediaProtection } from './callRules';

/** The Call and Share buttons, under their switches, while no call is held and the key is ready. */
export function MediaActions({
  callState,
  keyReady,
  callsPossible,
  onStart,
}: {
  callState: CallState;
  keyReady: boolean;
  /** This web view can hold a peer connection, as the call controls' platform says. */
  callsPossible: boolean;
  onStart: (screen: boolean) => void;
}) {
  const voiceCalls = useFeature('voice_calls');
  const videoCalls = useFeature('video_calls');
  const sharing = useFeature('screen_share');
  // A web view without peer connections offers no call that could never connect.
  const callCapable = (voiceCalls || videoCalls) && callsPossible;
  const screenShare = sharing && callsPossible;
  if (callState !== 'idle' || !keyReady || !(callCapable || screenShare)) return null;
  return (
    <div className="media-actions">
      {callCapable && (
        <button type="button" className="btn-media" title="Start a call" onClick={() => onStart(false)}>
          <span className="btn-media-ic" aria-hidden="true">
            📞
          </span>
          Call
        </button>
      )}
      {screenShare && (
        <button type="button" className="btn-media" title="Share your screen" onClick={() => onStart(true)}>
          <span className="btn-media-ic" aria-hidden="true">
            {'\u{1F5A5}'}
          </span>
          Share
        </button>
      )}
    </div>
  );
}

function StreamVideo({ className, stream, muted }: { className: string; stream: MediaStream | null; muted: boolean }) {
  const ref = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const video = ref.current;
    // Setting the same stream again would restart its playback.
    if (video !== null && video.srcObject !== stream) video.srcObject = stream;
  }, [stream]);
  return <video ref={ref} className={className} autoPlay playsInline muted={muted} />;
}

/** Both pictures, what the call is doing, and its buttons; nothing while no call is held. */
export function CallPanel({
  callState,
  localStream,
  remoteStream,
  pqMedia,
  onAccept,
  onEnd,
}: {
  callState: CallState;
  localStream: MediaStream | null;
  remoteStream: MediaStream | null;
  /** What may be said of the media's protection: nothing until media flows. */
  pqMedia: MediaProtection;
  onAccept: () => void;
  onEnd: () => void;
}) {
  if (callState === 'idle') return null;
  return (
    <div className="call-panel">
      <div className="call-videos">
        <StreamVideo className="call-video local" stream={localStream} muted />
        {/* Not muted: the other party's sound plays through it. */}
        <StreamVideo className="call-video remote" stream={remoteStream} muted={false} />
      </div>
      <div className="call-controls">
        <span className="muted small">{callPanelText(callState, pqMedia)}</span>
        <span className="spacer" />
        {callState === 'in' && (
          <button type="button" className="primary" onClick={onAccept}>
            Accept
          </button>
        )}
        <button type="button" onClick={onEnd}>
          {callState === 'in' ? 'Decline' : 'Hang up'}
        </button>
      </div>
    </div>
  );
}
