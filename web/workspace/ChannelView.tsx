import {
  startTransition,
  useCallback,
  useDeferredValue,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ChangeEvent,
  type FormEvent,
  type KeyboardEvent,
} from 'react';
import { api, downloadFile } from '../wire/api';
import type { Channel, ChannelDeviceKey, FileRecord, Message, Reaction, User } from '../wire/records';
import { base64Encode } from '../crypto/primitives';
import { decryptFile, encryptFile, type FileEnvelope } from '../crypto/files';
import { distributeEpochSecret, ensureEpochSecret, fetchEpochSecret, type EpochSecret } from '../crypto/epochs';
import { sealGroupMessage } from '../crypto/groupEnvelope';
import type { DeviceIdentity } from '../crypto/identity';
import { useFeature } from '../updates/CapabilitiesProvider';
import {
  EXPIRY_CHOICES,
  handleRealtimeData,
  markDeleted,
  mergeHistory,
  missingEpochs,
  nextSendCounter,
  reactionCounts,
  realtimeUrl,
  THUMBS_UP,
} from './channelRules';
import { readPinStore } from '../crypto/pins';
import { MessageDisplay } from './messageDisplay';
import { loadHistory } from './historyLoader';
import { sharedOpenRunner } from './openRunner';
import { Timeline, useSearchMatches } from './Timeline';

export interface ChannelViewProps {
  channel: Channel;
  user: User;
  identity: DeviceIdentity;
  dmLabel?: string;
  onBack?: () => void;
}

export const STATUS_SETTING_UP = 'Setting up group key…';
export const STATUS_WAITING = 'Waiting for the channel owner to share the group key…';
// How long the line after adding a member stays.
export const MEMBER_STATUS_MS = 2500;

const errorText = (err: unknown) => {
  const message = (err as { message?: unknown } | null | undefined)?.message;
  return typeof message === 'string' && message !== '' ? message : 'error';
};

// Creating calls for one channel epoch run one after another: two overlapping ones could each
// find no copy and make two different secrets. A later call then finds the first one's secret.
const creating = new Map<string, Promise<unknown>>();

function ensureEpochSecretOnce(identity: DeviceIdentity, channelId: string, epoch: number, mayCreate: boolean) {
  if (!mayCreate) return ensureEpochSecret(api, identity, channelId, epoch, false);
  const name = JSON.stringify([channelId, epoch]);
  const before = creating.get(name) ?? Promise.resolve();
  const run = before.catch(() => undefined).then(() => ensureEpochSecret(api, identity, channelId, epoch, true));
  creating.set(name, run);
  run.then(
    () => creating.get(name) === run && creating.delete(name),
    () => creating.get(name) === run && creating.delete(name),
  );
  return run;
}

const NO_SECRETS: ReadonlyMap<number, EpochSecret> = new Map();

export function ChannelView({ channel, user, identity, dmLabel, onBack }: ChannelViewProps) {
  const isDirect = channel.kind === 'dm';
  const currentEpoch = channel.current_epoch;
  const isCreator = channel.created_by === user.id;
  const fileSharing = useFeature('file_sharing');

  const [messageList, setMessageList] = useState<Message[]>([]);
  const [epochSecrets, setEpochSecrets] = useState<ReadonlyMap<number, EpochSecret>>(NO_SECRETS);
  const [statusText, setStatusText] = useState('');
  const [composerText, setComposerText] = useState('');
  const [expiryChoice, setExpiryChoice] = useState('');
  const [memberEmail, setMemberEmail] = useState('');
  const [searchText, setSearchText] = useState('');
  const [fileList, setFileList] = useState<FileRecord[]>([]);
  const [reactionList, setReactionList] = useState<Reaction[]>([]);
  const [deviceKeys, setDeviceKeys] = useState<ChannelDeviceKey[]>([]);

  const sendCounter = useRef(0);
  const socketRef = useRef<WebSocket | null>(null);
  // The device list with the channel it was asked for: a history still arriving is opened ahead
  // only against its own channel's list.
  const listedKeys = useRef<{ channelId: string; keys: ChannelDeviceKey[] } | null>(null);
  // The secrets held, ahead of rendering, so "store only into an empty slot" is decided at once.
  const secretsRef = useRef<ReadonlyMap<number, EpochSecret>>(NO_SECRETS);

  const keyReady = epochSecrets.has(currentEpoch);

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

  // Display texts: remembered per message, worked out off the page's thread.
  const [displayVersion, setDisplayVersion] = useState(0);
  const displayRef = useRef<MessageDisplay | null>(null);
  if (displayRef.current === null) {
    displayRef.current = new MessageDisplay(sharedOpenRunner(), () =>
      startTransition(() => setDisplayVersion((v) => v + 1)),
    );
  }
  const display = displayRef.current;
  useEffect(() => {
    display.resume();
    return () => display.dispose();
  }, [display]);

  // Calls are not part of this build; call frames from other users end here.
  const handleCallFrame = (_frame: Record<string, unknown>) => {};

  // 1. The channel's member devices, whose registered keys the display checks against.
  useEffect(() => {
    const channelId = channel.id;
    api.channelKeys(channelId).then(
      (keys) => {
        listedKeys.current = { channelId, keys };
        setDeviceKeys(keys);
      },
      () => {
        listedKeys.current = null;
        setDeviceKeys([]);
      },
    );
  }, [channel.id, currentEpoch]);

  // 2. Files and reactions; the previous channel's stay until these answers replace them.
  useEffect(() => {
    api.listFiles(channel.id).then(setFileList, () => {});
    api.channelReactions(channel.id).then(setReactionList, () => {});
  }, [channel.id]);

  // 3. Key set-up, then the history and the send counter; beside them, the realtime link.
  useEffect(() => {
    let alive = true;
    const stop = new AbortController();
    const channelId = channel.id;
    const epoch = currentEpoch;
    const userId = user.id;
    resetSecrets();
    setMessageList([]);
    setStatusText(STATUS_SETTING_UP);

    void (async () => {
      try {
        const secret = await ensureEpochSecretOnce(identity, channelId, epoch, isCreator);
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
        history = await loadHistory(channelId, {
          signal: stop.signal,
          // Messages are opened while the rest of the history is still on its way.
          onSlice: (records, bytes) => {
            const listed = listedKeys.current;
            display.prefetch(records, bytes, {
              epochSecrets: secretsRef.current,
              deviceKeys: listed?.channelId === channelId ? listed.keys : [],
              identity,
            });
          },
        });
      } catch {
        return;
      }
      // An answer that is not a list is a failed load: it shows nothing.
      if (!alive || !Array.isArray(history)) return;
      // A long history is drawn in slices that leave room for typing and clicks.
      startTransition(() => setMessageList((live) => mergeHistory(history, live)));
      sendCounter.current = nextSendCounter(history, userId, epoch);
    })();

    void (async () => {
      let ticket: string;
      try {
        ticket = (await api.wsTicket()).ticket;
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
          reactionsChanged: () => {
            api.channelReactions(channelId).then(setReactionList, () => {});
          },
          fromOtherUser: handleCallFrame,
        });
    })();

    return () => {
      alive = false;
      stop.abort();
      display.dropPrefetched();
      socketRef.current?.close();
    };
    // The identity is read as a whole, but only its device starts a new set-up.
  }, [channel.id, currentEpoch, isCreator, identity.deviceId, user.id]);

  // 4. Secrets of the other epochs that listed messages carry, one at a time.
  useEffect(() => {
    const missing = missingEpochs(messageList, epochSecrets);
    if (missing.length === 0) return;
    let alive = true;
    const channelId = channel.id;
    const epoch = currentEpoch;
    void (async () => {
      for (const wanted of missing) {
        let secret: EpochSecret | null = null;
        try {
          secret = await fetchEpochSecret(api, identity, channelId, wanted);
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
  }, [messageList, epochSecrets, channel.id, identity.deviceId]);

  const pinStore = readPinStore();
  const texts = useMemo(
    () => display.texts(messageList, { epochSecrets, deviceKeys, identity }),
    // The pin store and the display's own progress are inputs too.
    [display, messageList, epochSecrets, deviceKeys, identity, displayVersion, pinStore],
  );
  const lowered = useMemo(() => texts.map((t) => t.toLowerCase()), [texts]);
  const counts = useMemo(() => reactionCounts(reactionList), [reactionList]);
  // The box shows each keystroke at once; the timeline follows as soon as the page is free.
  const query = useDeferredValue(searchText.trim().toLowerCase());
  const matches = useSearchMatches(lowered, query);

  async function sendMessage(event: FormEvent) {
    event.preventDefault();
    const plaintext = composerText.trim();
    if (plaintext === '') return;
    const secret = epochSecrets.get(currentEpoch);
    if (!secret) {
      alert('Group key not ready yet.');
      return;
    }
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
      await api.postMessage(
        channel.id,
        envelope,
        identity.profile,
        counter,
        expiryChoice === '' ? undefined : Number(expiryChoice),
      );
      setComposerText('');
    } catch (err) {
      sendCounter.current = counter;
      alert(`Send failed: ${errorText(err)}`);
    }
  }

  async function uploadChannelFile(file: File) {
    const secret = epochSecrets.get(currentEpoch);
    if (!secret) {
      alert('group key not ready');
      return;
    }
    const channelId = channel.id;
    try {
      const data = new Uint8Array(await file.arrayBuffer());
      const { envelope, ciphertext } = await encryptFile(secret, file.name, data);
      await api.uploadFile(channelId, envelope, base64Encode(ciphertext));
      setFileList(await api.listFiles(channelId));
    } catch {
      // An upload that fails leaves the list as it was.
    }
  }

  function onFileChosen(event: ChangeEvent<HTMLInputElement>) {
    const file = event.target.files?.[0];
    if (file) void uploadChannelFile(file);
    // Emptied, so the same file can be chosen again.
    event.target.value = '';
  }

  async function downloadChannelFile(record: FileRecord) {
    const secret = epochSecrets.get(currentEpoch);
    if (!secret) {
      alert('group key not ready');
      return;
    }
    try {
      const encrypted = await downloadFile(record.id);
      const { filename, data } = await decryptFile(secret, record.envelope as unknown as FileEnvelope, encrypted);
      const url = URL.createObjectURL(new Blob([data]));
      const link = document.createElement('a');
      link.href = url;
      link.download = filename;
      link.click();
      URL.revokeObjectURL(url);
    } catch {
      alert('could not decrypt file');
    }
  }

  async function reactToMessage(message: Message) {
    const channelId = channel.id;
    try {
      await api.addReaction(message.id, THUMBS_UP);
      setReactionList(await api.channelReactions(channelId));
    } catch {
      // The count stays as it was.
    }
  }
  // One callback for every row, so reacting never redraws the timeline by itself.
  const reactRef = useRef(reactToMessage);
  reactRef.current = reactToMessage;
  const onReact = useCallback((message: Message) => void reactRef.current(message), []);

  async function addMemberAndShareKey() {
    const email = memberEmail.trim();
    if (email === '') return;
    const secret = epochSecrets.get(currentEpoch);
    try {
      await api.addChannelMember(channel.id, email);
      if (secret) await distributeEpochSecret(api, identity, channel.id, currentEpoch, secret);
    } catch (err) {
      alert(`Add member failed: ${errorText(err)}`);
      return;
    }
    setMemberEmail('');
    setStatusText(
      secret
        ? `Added ${email} and shared the group key.`
        : `Added ${email}. The group key is not ready yet, so it was not shared.`,
    );
    setTimeout(() => setStatusText(''), MEMBER_STATUS_MS);
  }

  const onEnter = (action: () => void) => (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter' && !event.nativeEvent.isComposing) {
      event.preventDefault();
      action();
    }
  };

  const title = isDirect ? dmLabel || 'Direct message' : `# ${channel.name}`;
  const placeholder = !keyReady
    ? 'group key not ready…'
    : isDirect
      ? `Message ${dmLabel || 'direct message'}`
      : `Message #${channel.name}`;

  return (
    <div className="channel">
      <div className="channel-head">
        {onBack && (
          <button type="button" className="mobile-back" aria-label="Back to channels" onClick={onBack}>
            ‹
          </button>
        )}
        <div className="channel-id">
          <h2>{title}</h2>
          <div className="channel-meta">
            {isDirect ? 'Direct message · ' : ''}Epoch {currentEpoch} · Min {channel.min_profile}
          </div>
        </div>
        <div className="channel-tools">
          <input
            className="search-box"
            placeholder="Search messages…"
            aria-label="Search messages locally"
            value={searchText}
            onChange={(e) => setSearchText(e.target.value)}
          />
          {isCreator && (
            <input
              className="add-member"
              placeholder="+ Add member by email"
              aria-label="Add member by email"
              value={memberEmail}
              onChange={(e) => setMemberEmail(e.target.value)}
              onKeyDown={onEnter(() => void addMemberAndShareKey())}
            />
          )}
        </div>
      </div>
      {statusText !== '' && (
        <div className="muted" style={{ padding: '8px 20px' }}>
          {statusText}
        </div>
      )}
      <Timeline
        messages={messageList}
        texts={texts}
        matches={matches}
        userId={user.id}
        counts={counts}
        onReact={onReact}
      />
      {fileList.length > 0 && (
        <div className="files-strip">
          {fileList.map((record) => (
            <button
              type="button"
              key={record.id}
              className="file-chip"
              title="decrypt & download"
              onClick={() => void downloadChannelFile(record)}
            >
              🔒 encrypted file · {record.size_bytes} B
            </button>
          ))}
        </div>
      )}
      <form className="composer" onSubmit={(e) => void sendMessage(e)}>
        {fileSharing && (
          <label className="attach" title="attach encrypted file">
            📎
            <input type="file" hidden disabled={!keyReady} onChange={onFileChosen} />
          </label>
        )}
        <input
          aria-label="Message text"
          value={composerText}
          disabled={!keyReady}
          placeholder={placeholder}
          onChange={(e) => setComposerText(e.target.value)}
        />
        <select aria-label="Expiration" value={expiryChoice} onChange={(e) => setExpiryChoice(e.target.value)}>
          {EXPIRY_CHOICES.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        <button type="submit" className="primary" disabled={!keyReady}>
          Send
        </button>
      </form>
    </div>
  );
}
