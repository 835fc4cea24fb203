// The channel view's hold on its call controls: one per view, shown the channel's link and keys,
// read through the store hook. A page that goes away ends its call on the way out.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { CallControls, type CallChannel, type CallControlsOptions, type CallSnapshot } from './callControls';
import { pageCallId } from './pageCallId';

export type CallControlsInput = Omit<CallControlsOptions, 'pageId'> & CallChannel;

/**
 * The call's state and what the view does with it; the functions are the same at every render.
 * `callsPossible`: the controls' platform can hold a peer connection.
 */
export type CallControlsView = CallSnapshot &
  Pick<CallControls, 'startCall' | 'acceptCall' | 'endCall'> & { callsPossible: boolean };

export function useCallControls(input: CallControlsInput): CallControlsView {
  // What the controls read when a click or a frame comes, whichever render made them.
  const latest = useRef(input);
  latest.current = input;
  const [controls] = useState(
    () =>
      new CallControls({
        get deviceId() {
          return latest.current.deviceId;
        },
        // Read at each use: a page that finds its copied id held elsewhere takes a new one.
        get pageId() {
          return pageCallId();
        },
        get userId() {
          return latest.current.userId;
        },
        showStatus: (text) => latest.current.showStatus?.(text),
        platform: input.platform,
      }),
  );

  const { link, keys } = input;
  useEffect(() => controls.show({ link, keys }), [controls, link, keys]);
  useEffect(() => () => controls.dispose(), [controls]);
  useEffect(() => {
    window.addEventListener('pagehide', controls.leave);
    return () => window.removeEventListener('pagehide', controls.leave);
  }, [controls]);

  const snapshot = useSyncExternalStore(controls.subscribe, controls.snapshot);
  return {
    ...snapshot,
    startCall: controls.startCall,
    acceptCall: controls.acceptCall,
    endCall: controls.endCall,
    callsPossible: input.platform.callsPossible(),
  };
}
