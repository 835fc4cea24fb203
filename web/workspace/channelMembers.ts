// Adding a member by e-mail; the creator then wraps the current epoch's secret again for every
// device the channel lists, the new member's included.
import { useState } from 'react';
import type { EpochSecret } from '../crypto/epochs';
import type { DeviceIdentity } from '../crypto/identity';
import { errorText } from './channelRules';
import type { ChannelServices } from './channelServices';

// How long the line after adding a member stays.
const MEMBER_STATUS_MS = 2500;

export interface MemberAdderOptions {
  services: ChannelServices;
  identity: DeviceIdentity;
  channelId: string;
  epoch: number;
  /** The channel's keys: the current epoch's secret, when held. */
  keys: { current(): EpochSecret | undefined } | undefined;
  showStatus: (text: string) => void;
}

export function useMemberAdder({ services, identity, channelId, epoch, keys, showStatus }: MemberAdderOptions) {
  const [memberEmail, setMemberEmail] = useState('');

  async function addMemberAndShareKey() {
    const email = memberEmail.trim();
    if (email === '') return;
    const secret = keys?.current();
    try {
      await services.addChannelMember(channelId, email);
      if (secret) await services.distributeEpochSecret(identity, channelId, epoch, secret);
    } catch (err) {
      alert(`Add member failed: ${errorText(err)}`);
      return;
    }
    setMemberEmail('');
    showStatus(
      secret
        ? `Added ${email} and shared the group key.`
        : `Added ${email}. The group key is not ready yet, so it was not shared.`,
    );
    // Not cancelled: it empties the line whatever stands there by then.
    setTimeout(() => showStatus(''), MEMBER_STATUS_MS);
  }

  return { memberEmail, setMemberEmail, addMemberAndShareKey };
}
