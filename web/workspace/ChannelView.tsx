// The open channel or direct message: its head and tool row, the call panel, the status line, the
// timeline, the files strip and the composer, over the channel session, its call, and the files,
// reactions and members that sit beside the messages.
import { useRef, useState } from 'react';
import type { Channel, User } from '../wire/records';
import { CallPanel, MediaActions } from '../calls/CallPieces';
import { pageCallPlatform } from '../calls/callPlatform';
import { useCallControls } from '../calls/useCallControls';
import type { DeviceIdentity } from '../crypto/identity';
import { useFeature } from '../updates/CapabilitiesProvider';
import { ChannelHead, ChannelTools, LiveUpdatesLine, StatusLine } from './ChannelHead';
import { useChannelFiles } from './channelFiles';
import { useMemberAdder } from './channelMembers';
import { useChannelReactions } from './channelReactions';
import { composerPlaceholder, textAfterSend } from './channelRules';
import { useChannelServices } from './channelServices';
import { Composer } from './Composer';
import { useComposerDraft } from './composerDrafts';
import { sendFailureText } from './sendFailure';
import { FailureLine } from './FailureLine';
import { FilesStrip } from './FilesStrip';
import { Timeline, useSearchMatches } from './Timeline';
import { failureLine } from '../wire/request';
import { HISTORY_FAILED } from './shellRules';
import { useChannelSession } from './useChannelSession';
import { isSessionOver } from '../wire/session';

export interface ChannelViewProps {
  channel: Channel;
  user: User;
  identity: DeviceIdentity;
  dmLabel?: string;
  onBack?: () => void;
}

export function ChannelView({ channel, user, identity, dmLabel, onBack }: ChannelViewProps) {
  const services = useChannelServices();
  const isCreator = channel.created_by === user.id;
  const fileSharing = useFeature('file_sharing');

  // These carry over when the shell hands the view another channel.
  const [composerText, setComposerText] = useComposerDraft(user.id, channel.id);
  const [expiryChoice, setExpiryChoice] = useState('');
  const [searchText, setSearchText] = useState('');
  // One send at a time: a press while a post is on its way sends nothing more.
  const [sending, setSending] = useState(false);
  const sendingRef = useRef(false);

  const reactions = useChannelReactions(channel.id, services);
  const session = useChannelSession({
    channel,
    user,
    identity,
    services,
    onReactionsChanged: reactions.reload,
  });
  const keys = session.keyring;
  const files = useChannelFiles(channel.id, services, keys);
  const call = useCallControls({
    link: session.link,
    keys,
    deviceId: identity.deviceId,
    userId: user.id,
    showStatus: session.setStatusText,
    platform: pageCallPlatform,
  });
  const keyReady = session.epochSecrets.has(channel.current_epoch);
  const members = useMemberAdder({
    services,
    identity,
    channelId: channel.id,
    epoch: channel.current_epoch,
    keys,
    showStatus: session.setStatusText,
  });
  const shown = useSearchMatches(session.texts, searchText);

  async function sendMessage() {
    if (sendingRef.current) return;
    const typed = composerText;
    const plaintext = typed.trim();
    if (plaintext === '') return;
    if (!keyReady) {
      alert('Group key not ready yet.');
      return;
    }
    sendingRef.current = true;
    setSending(true);
    try {
      await session.send(plaintext, expiryChoice === '' ? undefined : Number(expiryChoice));
      // Only what was sent leaves the field: what was typed meanwhile stays.
      setComposerText((now) => textAfterSend(typed, now));
    } catch (err) {
      // A session that is over (the server refused it, or another tab moved the page on) takes
      // the user back to sign in: that says it all.
      if (!isSessionOver(err)) alert(sendFailureText(err, session.live === 'offline'));
    } finally {
      sendingRef.current = false;
      setSending(false);
    }
  }

  return (
    <div className="channel">
      <ChannelHead channel={channel} dmLabel={dmLabel} onBack={onBack}>
        <ChannelTools
          searchText={searchText}
          onSearchText={setSearchText}
          addMember={
            isCreator
              ? {
                  email: members.memberEmail,
                  onEmail: members.setMemberEmail,
                  onAdd: () => void members.addMemberAndShareKey(),
                }
              : undefined
          }
        >
          <MediaActions
            callState={call.callState}
            keyReady={keyReady}
            callsPossible={call.callsPossible}
            onStart={(screen) => void call.startCall(screen)}
          />
        </ChannelTools>
      </ChannelHead>
      <CallPanel
        callState={call.callState}
        localStream={call.localStream}
        remoteStream={call.remoteStream}
        pqMedia={call.pqMedia}
        onAccept={() => void call.acceptCall()}
        onEnd={call.endCall}
      />
      <StatusLine text={session.statusText} />
      <LiveUpdatesLine notice={session.live} onReconnect={session.reconnect} />
      {/* A history, reactions or files that could not be loaded are not shown as none. */}
      {session.historyFailure && (
        <FailureLine
          text={failureLine(HISTORY_FAILED, session.historyFailure.failure)}
          onRetry={session.historyFailure.retry}
        />
      )}
      <FailureLine text={reactions.failure} onRetry={reactions.retry} />
      <Timeline
        messages={session.messages}
        texts={session.texts}
        shown={shown}
        userId={user.id}
        counts={reactions.counts}
        onReact={reactions.onReact}
        busy={session.busy}
      />
      <FailureLine text={files.listFailure} onRetry={files.retryList} />
      <FilesStrip files={files.fileList} onDownload={(record) => void files.downloadChannelFile(record)} />
      <Composer
        text={composerText}
        onText={setComposerText}
        expiry={expiryChoice}
        onExpiry={setExpiryChoice}
        placeholder={composerPlaceholder(channel, dmLabel, keyReady)}
        keyReady={keyReady}
        sending={sending}
        fileSharing={fileSharing}
        onFile={(file) => void files.uploadChannelFile(file)}
        onSend={() => void sendMessage()}
      />
    </div>
  );
}
