// What the call controls use of the web platform, handed in by their owner: the page gives the
// real one, tests give fakes.
import { CallSession, type CallSessionCallbacks } from './CallSession';

export interface CallPlatform {
  /** Tells the user why a call could not start. */
  alert(text: string): void;
  /** A call session over a new peer connection, its media sealed under `mediaKey`. */
  createSession(mediaKey: Uint8Array, callbacks: CallSessionCallbacks): CallSession;
  /** Whether this web view can hold a peer connection at all. */
  callsPossible(): boolean;
}

export const pageCallPlatform: CallPlatform = {
  alert: (text) => window.alert(text),
  createSession: (mediaKey, callbacks) => new CallSession(mediaKey, callbacks),
  // Without a peer connection there is nothing to call with.
  callsPossible: () => typeof (globalThis as { RTCPeerConnection?: unknown }).RTCPeerConnection === 'function',
};
