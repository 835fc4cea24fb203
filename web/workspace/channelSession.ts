// One open channel as the view holds it: its member devices, the epoch secrets, the history with
// the messages that arrive live and their display texts, the status line, the send counter and the
// realtime link. When the view is handed another channel, the secrets, the messages and the link
// are set up afresh.
import { startTransition, useEffect, useMemo, useRef, useState, type MutableRefObject } from 'react';
import type { EpochSecret } from '../crypto/epochs';
import { sealGroupMessage } from '../crypto/groupEnvelope';
import type { DeviceIdentity } from '../crypto/identity';
import { readPinStore } from '../crypto/pins';
import type { Channel, ChannelDeviceKey, Message, User } from '../wire/records';
import {
  handleRealtimeData,
  markDeleted,
  mergeHistory,
  missingEpochs,
  nextSendCounter,
  realtimeUrl,
} from './channelRules';
import type { ChannelServices } from './channelServices';
import { MessageDisplay } from './messageDisplay';
import { FrameThrottle } from '../platform/schedule';

const STATUS_SETTING_UP = 'Setting up group key…';
// Least time between two drawings of a history still arriving.
const ARRIVING_MS = 100;
const STATUS_WAITING = 'Waiting for the channel owner to share the group key…';

const NO_SECRETS: ReadonlyMap<number, EpochSecret> = new Map();

// Creating and sharing calls for one channel epoch run one after another: two overlapping
// creating calls could each find no copy and make two different secrets, and two shares would
// each post copies for the same new devices. A later call finds what the earlier one did.
const keyWork = new Map<string, Promise<unknown>>();

function oneAtATime<T>(channelId: string, epoch: number, task: () => Promise<T>): Promise<T> {
  const name = JSON.stringify([channelId, epoch]);
  const before = keyWork.get(name) ?? Promise.resolve();
  const run = before.catch(() => undefined).then(task);
  keyWork.set(name, run);
  const forget = () => keyWork.get(name) === run && keyWork.delete(name);
  run.then(forget, forget);
  return run;
}

function ensureEpochSecretOnce(
  services: ChannelServices,
  identity: DeviceIdentity,
  channelId: string,
  epoch: number,
  mayCreate: boolean,
): Promise<EpochSecret | null> {
  if (!mayCreate) return services.ensureEpochSecret(identity, channelId, epoch, false);
  return oneAtATime(channelId, epoch, () => services.ensureEpochSecret(identity, channelId, epoch, true));
}

export interface ChannelSessionOptions {
  channel: Channel;
  user: User;
  identity: DeviceIdentity;
  services: ChannelServices;
  /** The reactions of the channel named changed (a frame on its link said so). */
  onReactionsChanged: (channelId: string) => void;
  /** A frame relayed from another user: call signalling. Read when each frame arrives. */
  onCallFrame?: (frame: Record<string, unknown>) => void;
}

export interface ChannelSession {
  /** Oldest first; while the history arrives, what has arrived of it, then the live records. */
  messages: readonly Message[];
  /** The display text of each message, in list order. */
  texts: readonly string[];
  /** The history is still arriving, or texts are still being worked out. */
  busy: boolean;
  epochSecrets: ReadonlyMap<number, EpochSecret>;
  /** The status line under the head; hidden while empty. */
  statusText: string;
  setStatusText: (text: string) => void;
  /** The channel's realtime link; it keeps naming a closed link until the next one is made. */
  socketRef: MutableRefObject<WebSocket | null>;
  /**
   * Seals the text in the current epoch under the next send counter and posts it. A failed post
   * gives its counter back and fails with the post's error.
   */
  send: (secret: EpochSecret, plaintext: string, expirySecs: number | undefined) => Promise<void>;
}

export function useChannelSession(options: ChannelSessionOptions): ChannelSession {
  const { channel, user, identity, services } = options;
  const currentEpoch = channel.current_epoch;
  const isCreator = channel.created_by === user.id;
  // Frame handlers as of the latest render: a link outlives the render that opened it.
  const latest = useRef(options);
  latest.current = options;

  const [messageList, setMessageList] = useState<Message[]>([]);
  // The history so far (newest first) while it arrives, drawn as it comes; null once it is in.
  const [arriving, setArriving] = useState<readonly Message[] | null>(null);
  const [epochSecrets, setEpochSecrets] = useState<ReadonlyMap<number, EpochSecret>>(NO_SECRETS);
  const [statusText, setStatusText] = useState('');
  const [deviceKeys, setDeviceKeys] = useState<ChannelDeviceKey[]>([]);

  const sendCounter = useRef(0);
  const socketRef = useRef<WebSocket | null>(null);
  // The device list with the channel it was asked for: the secret is shared only with the devices
  // listed for the channel on screen.
  const listedKeys = useRef<{ channelId: string; keys: ChannelDeviceKey[] } | null>(null);
  // The secrets held, ahead of rendering, so "store only into an empty slot" is decided at once.
  const secretsRef = useRef<ReadonlyMap<number, EpochSecret>>(NO_SECRETS);

  const resetSecrets = () => {
    secretsRef.current = new Map();
    setEpochSecrets(secretsRef.current);
  };
  const storeSecret = (epoch: number, secret: EpochSecret, onlyIfEmpty: boolean): boolean => {
    if (onlyIfEmpty && secretsRef.current.has(epoch)) return false;
    const next = new Map(secretsRef.current);
    next.set(epoch, secret);
    secretsRef.current = next;
    setEpochSecrets(next);
    return true;
  };

  // Display texts: remembered per message, worked out in the background.
  const [displayVersion, setDisplayVersion] = useState(0);
  const displayRef = useRef<MessageDisplay | null>(null);
  if (displayRef.current === null) {
    displayRef.current = new MessageDisplay(services.openRunner(), () =>
      startTransition(() => setDisplayVersion((v) => v + 1)),
    );
  }
  const display = displayRef.current;
  useEffect(() => {
    display.resume();
    return () => display.dispose();
  }, [display]);

  // The channel's member devices, whose registered keys the display checks against.
  useEffect(() => {
    const channelId = channel.id;
    services.channelKeys(channelId).then(
      (keys) => {
        listedKeys.current = { channelId, keys };
        setDeviceKeys(keys);
      },
      () => {
        listedKeys.current = null;
        setDeviceKeys([]);
      },
    );
  }, [channel.id, currentEpoch, services]);

  // Key set-up, then the history and the send counter; beside them, the realtime link.
  useEffect(() => {
    let alive = true;
    const stop = new AbortController();
    const channelId = channel.id;
    const epoch = currentEpoch;
    const userId = user.id;
    resetSecrets();
    setMessageList([]);
    setArriving([]);
    setStatusText(STATUS_SETTING_UP);
    // What has arrived of the history, drawn a few times a second: each drawing of the growing
    // list is a pass over all of it, which every frame would take from the work of opening it.
    const soFar: Message[] = [];
    const drawing = new FrameThrottle(ARRIVING_MS, () => setArriving(soFar.slice()));

    void (async () => {
      try {
        const secret = await ensureEpochSecretOnce(services, identity, channelId, epoch, isCreator);
        if (!alive) return;
        if (secret) {
          storeSecret(epoch, secret, false);
          setStatusText('');
        } else {
          setStatusText(STATUS_WAITING);
        }
      } catch (err) {
        if (alive) {
          const message = (err as { message?: unknown } | null)?.message;
          setStatusText(`Group key error: ${typeof message === 'string' && message !== '' ? message : String(err)}`);
        }
      }
      let history: Message[];
      try {
        history = await services.loadHistory(channelId, {
          signal: stop.signal,
          onSlice: (records) => {
            for (const record of records) soFar.push(record);
            drawing.request();
          },
        });
      } catch {
        if (alive) setArriving(null);
        return;
      }
      if (!alive) return;
      drawing.cancel();
      setArriving(null);
      // An answer that is not a list is a failed load: it shows nothing.
      if (!Array.isArray(history)) return;
      setMessageList((live) => mergeHistory(history, live));
      sendCounter.current = nextSendCounter(history, userId, epoch);
    })();

    void (async () => {
      let ticket: string;
      try {
        ticket = (await services.wsTicket()).ticket;
      } catch {
        return;
      }
      if (!alive) return;
      const socket = new WebSocket(realtimeUrl(window.location, ticket, channelId));
      socketRef.current = socket;
      socket.onmessage = (event: MessageEvent) =>
        handleRealtimeData(event.data, userId, {
          append: (message) => setMessageList((list) => [...list, message]),
          deleted: (messageId) => setMessageList((list) => markDeleted(list, messageId)),
          reactionsChanged: () => latest.current.onReactionsChanged(channelId),
          fromOtherUser: (frame) => latest.current.onCallFrame?.(frame),
        });
    })();

    return () => {
      alive = false;
      stop.abort();
      drawing.cancel();
      socketRef.current?.close();
    };
    // The identity is read as a whole, but only its device starts a new set-up.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- see above; the display lives as long as the view
  }, [channel.id, currentEpoch, isCreator, identity.deviceId, user.id, services]);

  // Secrets of the other epochs that listed messages carry, one at a time.
  useEffect(() => {
    const missing = missingEpochs(messageList, epochSecrets);
    if (missing.length === 0) return;
    let alive = true;
    const channelId = channel.id;
    const epoch = currentEpoch;
    void (async () => {
      for (const wanted of missing) {
        let secret: EpochSecret | null;
        try {
          secret = await services.fetchEpochSecret(identity, channelId, wanted);
        } catch {
          secret = null;
        }
        if (!alive) return;
        if (secret && storeSecret(wanted, secret, true) && wanted === epoch) setStatusText('');
      }
    })();
    return () => {
      alive = false;
    };
    // A new epoch or identity starts the channel's set-up above, which empties the list this follows.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- see above
  }, [messageList, epochSecrets, channel.id, identity.deviceId, services]);

  // The creator's device shares the current secret with listed devices it has not shared it
  // with yet (a member's new device, or another of the creator's own), as adding a member does.
  const currentSecret = epochSecrets.get(currentEpoch);
  useEffect(() => {
    const listed = listedKeys.current;
    if (!isCreator || !currentSecret || listed?.channelId !== channel.id) return;
    const channelId = channel.id;
    const epoch = currentEpoch;
    // A failed share shows nothing; the next open of the channel tries again.
    oneAtATime(channelId, epoch, () =>
      services.shareEpochSecretWithNewDevices(identity, channelId, epoch, currentSecret, listed.keys),
    ).catch(() => undefined);
    // The device list is read from its reference, with the channel it was asked for; its state says when it changed.
  }, [currentSecret, deviceKeys, isCreator, channel.id, currentEpoch, identity, services]);

  const shownList = useMemo(
    () => (arriving === null ? messageList : mergeHistory(arriving, messageList)),
    [arriving, messageList],
  );
  const pinStore = readPinStore();
  const { texts, pending } = useMemo(
    () => display.texts(shownList, { epochSecrets, deviceKeys, identity }, arriving === null),
    // The pin store and the display's own progress are inputs too.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- see above
    [display, shownList, arriving === null, epochSecrets, deviceKeys, identity, displayVersion, pinStore],
  );

  async function send(secret: EpochSecret, plaintext: string, expirySecs: number | undefined): Promise<void> {
    // Taken before anything is awaited, so overlapping sends take consecutive counters.
    const counter = sendCounter.current;
    sendCounter.current = counter + 1;
    try {
      const messageKey = display.messageKey(secret, channel.id, currentEpoch, identity.deviceId, counter);
      const envelope = sealGroupMessage({
        profile: identity.profile,
        plaintext,
        channelId: channel.id,
        senderUserId: user.id,
        senderDeviceId: identity.deviceId,
        senderSigSecret: identity.sigSecretKey,
        senderSigPublic: identity.sigPublicKey,
        epoch: currentEpoch,
        counter,
        messageKey,
      });
      await services.postMessage(channel.id, envelope, identity.profile, counter, expirySecs);
    } catch (err) {
      sendCounter.current = counter;
      throw err;
    }
  }

  return {
    messages: shownList,
    texts,
    busy: arriving !== null || pending > 0,
    epochSecrets,
    statusText,
    setStatusText,
    socketRef,
    send,
  };
}
