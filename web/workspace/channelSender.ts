// Sending in the open channel: this device's send counter in the current epoch, continued from
// the history, and the sealing and posting of one text under the channel's sender chain.
import type { EpochSecret } from '../crypto/epochs';
import { sealGroupMessage } from '../crypto/groupEnvelope';
import type { DeviceIdentity } from '../crypto/identity';
import type { Channel, Message, User } from '../wire/records';
import { RequestFailedError } from '../wire/request';
import type { ChainKeyCache } from './chainKeys';
import { nextSendCounter, ownEntry, sameSend } from './channelRules';
import type { ChannelServices } from './channelServices';

export interface SendTarget {
  channel: Channel;
  user: User;
  identity: DeviceIdentity;
}

export class ChannelSender {
  private counter = 0;

  constructor(
    private readonly post: ChannelServices['postMessage'],
    private readonly chains: ChainKeyCache,
  ) {}

  /** The history arrived: the next own message of the epoch continues after its highest counter. */
  continueFrom(history: readonly Message[], userId: string, epoch: number): void {
    this.counter = nextSendCounter(history, userId, epoch);
  }

  /**
   * Seals the text in the channel's current epoch under the next send counter and posts it, and
   * fails with the post's error. The counter is given back (unless a later send has taken the
   * next one) only when nothing was posted or the server answered that it stored nothing: a post
   * whose answer never came may have been stored, and its counter must not carry another text.
   * Answers the message to show: the stored record where the post's answer carries it, else the
   * sender's own entry.
   */
  async send(
    target: SendTarget,
    secret: EpochSecret,
    plaintext: string,
    expirySecs: number | undefined,
  ): Promise<Message> {
    const { channel, user, identity } = target;
    const epoch = channel.current_epoch;
    // Taken before anything is awaited, so overlapping sends take consecutive counters.
    const counter = this.counter;
    this.counter = counter + 1;
    let posting = false;
    try {
      const envelope = sealGroupMessage({
        profile: identity.profile,
        plaintext,
        channelId: channel.id,
        senderUserId: user.id,
        senderDeviceId: identity.deviceId,
        senderSigSecret: identity.sigSecretKey,
        senderSigPublic: identity.sigPublicKey,
        epoch,
        counter,
        messageKey: this.chains.messageKey(secret, channel.id, epoch, identity.deviceId, counter),
      });
      posting = true;
      const stored = await this.post(channel.id, envelope, identity.profile, counter, expirySecs);
      const own = ownEntry(
        channel.id,
        user.id,
        { epoch, counter, deviceId: identity.deviceId },
        envelope as unknown as Record<string, unknown>,
        new Date().toISOString(),
      );
      // A record that is not this send's is not shown for it.
      return stored && sameSend(stored, own) ? stored : own;
    } catch (err) {
      const storedNothing = !posting || err instanceof RequestFailedError;
      if (storedNothing && this.counter === counter + 1) this.counter = counter;
      throw err;
    }
  }
}
