// Secure calls: the names the channel view uses.
export {
  CALL_RTC_CONFIG,
  CallSession,
  type CallSessionCallbacks,
  type IceFrame,
  type SessionSignal,
  type SignalFrame,
} from './CallSession';
export {
  MEDIA_FRAME_OVERHEAD,
  MEDIA_KEY_LABEL,
  deriveMediaKey,
  mediaFrameCounter,
  openMediaFrame,
  sealMediaFrame,
} from './mediaFrame';
