// The channel view's hold on its channel session: one session per view (and services), shown the
// channel the view is handed, read through the store hook.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import type { DeviceIdentity } from '../crypto/identity';
import type { Channel, User } from '../wire/records';
import { ChannelSession, type ChannelSnapshot } from './channelSession';
import type { ChannelServices } from './channelServices';

export interface ChannelSessionOptions {
  channel: Channel;
  user: User;
  identity: DeviceIdentity;
  services: ChannelServices;
  /** The reactions of the channel named changed (a frame on its link said so). */
  onReactionsChanged: (channelId: string) => void;
}

/** The session's state and what the view does with it; the functions are the same at every render. */
export type ChannelSessionView = ChannelSnapshot & Pick<ChannelSession, 'setStatusText' | 'send' | 'reconnect'>;

function newSession(
  services: ChannelServices,
  latest: { current: ChannelSessionOptions },
): { services: ChannelServices; session: ChannelSession } {
  // Frame handlers as of the latest render: a link outlives the render that opened it.
  const session = new ChannelSession(services, {
    reactionsChanged: (channelId) => latest.current.onReactionsChanged(channelId),
  });
  return { services, session };
}

export function useChannelSession(options: ChannelSessionOptions): ChannelSessionView {
  const { channel, user, identity, services } = options;
  const latest = useRef(options);
  latest.current = options;

  // Other services (the page's own, or a test's, each for a view's life) make another session.
  const [held, setHeld] = useState(() => newSession(services, latest));
  if (held.services !== services) setHeld(newSession(services, latest));
  const session = held.session;

  useEffect(() => session.attach(), [session]);
  useEffect(() => session.show(channel, user, identity), [session, channel, user, identity]);

  const snapshot = useSyncExternalStore(session.subscribe, session.snapshot);
  return { ...snapshot, setStatusText: session.setStatusText, send: session.send, reconnect: session.reconnect };
}
