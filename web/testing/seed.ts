// Channel content made outside the browser: accounts whose devices hold real post-quantum keys,
// epoch secrets wrapped for every listed device, and signed group envelopes sealed with the
// client's own crypto code, all delivered through the server's REST interface. A page then reads
// them exactly as it reads messages sent by other clients.
import type { Channel, ChannelDeviceKey, Message, SecurityProfile, User, Workspace } from '../wire/records';
import { newEpochSecret, wrapEpochSecret, type EpochSecret } from '../crypto/epochs';
import { GroupChainWalker, sealGroupMessage, type GroupEnvelope } from '../crypto/groupEnvelope';
import { generateDeviceKeys, type DeviceKeyPairs } from '../crypto/identity';
import { base64Decode, base64Encode } from '../crypto/encodings';

export { restClient, type Rest } from './rest';
import type { Rest } from './rest';

const id = encodeURIComponent;

/** An account with one registered device whose keys live in this process. */
export interface SeededMember {
  user: User;
  token: string;
  deviceId: string;
  keys: DeviceKeyPairs;
}

export async function seedMember(
  rest: Rest,
  email: string,
  displayName: string,
  profile: SecurityProfile = 'STRONG',
): Promise<SeededMember> {
  const { token, user } = await rest<{ token: string; user: User }>('POST', '/auth/register', {
    email,
    display_name: displayName,
    password: 'seeded member password',
  });
  const keys = generateDeviceKeys(profile);
  const device = await rest<{ id: string }>(
    'POST',
    '/devices',
    {
      name: 'seed device',
      profile,
      kem_public_key_b64: base64Encode(keys.kemPublicKey),
      sig_public_key_b64: base64Encode(keys.sigPublicKey),
    },
    token,
  );
  return { user, token, deviceId: device.id, keys };
}

/** A workspace and a public channel made by `creator`, with `members` (by e-mail) added to it. */
export async function seedChannel(
  rest: Rest,
  creator: { token: string },
  names: { workspace: string; channel: string },
  memberEmails: string[],
): Promise<{ workspace: Workspace; channel: Channel }> {
  const workspace = await rest<Workspace>('POST', '/workspaces', { name: names.workspace }, creator.token);
  const channel = await rest<Channel>(
    'POST',
    `/workspaces/${id(workspace.id)}/channels`,
    { name: names.channel, min_profile: 'STRONG', kind: 'public' },
    creator.token,
  );
  for (const email of memberEmails) {
    await rest('POST', `/channels/${id(channel.id)}/members`, { email }, creator.token);
  }
  return { workspace, channel };
}

/**
 * Wraps `secret` for every device the server lists for the channel right now and posts the
 * copies as the channel's creator. Devices registered later get nothing.
 */
export async function shareEpochSecret(
  rest: Rest,
  creator: { token: string },
  channelId: string,
  epoch: number,
  secret: EpochSecret = newEpochSecret(),
): Promise<{ secret: EpochSecret; devices: ChannelDeviceKey[] }> {
  const devices = await rest<ChannelDeviceKey[]>('GET', `/channels/${id(channelId)}/keys`, undefined, creator.token);
  const keys = devices.map((d) =>
    wrapEpochSecret(d.profile, base64Decode(d.kem_public_key_b64), d.device_id, channelId, epoch, secret),
  );
  await rest('POST', `/channels/${id(channelId)}/epoch-keys`, { epoch, keys }, creator.token);
  return { secret, devices };
}

/**
 * Seals messages of one sender device in one channel epoch. Counters rise from `firstCounter`
 * one per message, as a client's send counter does; the chain is walked once for the series.
 */
export class SenderChain {
  private readonly walker: GroupChainWalker;
  private next: number;

  constructor(
    private readonly member: SeededMember,
    private readonly channelId: string,
    private readonly epoch: number,
    secret: EpochSecret,
    firstCounter = 0,
  ) {
    this.walker = new GroupChainWalker(secret, channelId, epoch, member.deviceId);
    this.next = firstCounter;
  }

  /** The next envelope and the counter it was sealed with. */
  seal(plaintext: string): { envelope: GroupEnvelope; counter: number } {
    const counter = this.next++;
    const envelope = sealGroupMessage({
      profile: this.member.keys.profile,
      plaintext,
      channelId: this.channelId,
      senderUserId: this.member.user.id,
      senderDeviceId: this.member.deviceId,
      senderSigSecret: this.member.keys.sigSecretKey,
      senderSigPublic: this.member.keys.sigPublicKey,
      epoch: this.epoch,
      counter,
      messageKey: this.walker.messageKey(counter),
    });
    return { envelope, counter };
  }

  /** Seals and posts one message, as the sender's client would. */
  async post(rest: Rest, plaintext: string, expirySecs?: number): Promise<Message> {
    const { envelope, counter } = this.seal(plaintext);
    return postEnvelope(rest, this.member, this.channelId, envelope, counter, expirySecs);
  }
}

export function postEnvelope(
  rest: Rest,
  sender: { token: string; keys: { profile: SecurityProfile } },
  channelId: string,
  envelope: object,
  counter: number,
  expirySecs?: number,
): Promise<Message> {
  return rest<Message>(
    'POST',
    `/channels/${id(channelId)}/messages`,
    {
      envelope,
      profile: sender.keys.profile,
      counter,
      ...(expirySecs === undefined ? {} : { expiry_secs: expirySecs }),
    },
    sender.token,
  );
}
