// What the channel view asks of the server, the key store and the message workers, as one object
// that the view reads from context: the page hands in its own at its root, a test its own.
import { createContext, useContext } from 'react';
import type { EpochSecret } from '../crypto/epochs';
import type { KeyringServices } from '../crypto/epochKeyring';
import type { DeviceIdentity } from '../crypto/identity';
import type { api } from '../wire/api';
import type { RealtimeSettings } from '../wire/realtimeLink';
import type { Message, SecurityProfile } from '../wire/records';
import type { HistoryOptions } from './historyLoader';
import type { OpenRunner } from './openRunner';

type ApiUsed =
  'channelKeys' | 'listFiles' | 'channelReactions' | 'wsTicket' | 'addReaction' | 'addChannelMember' | 'uploadFile';

export interface ChannelServices extends Pick<typeof api, ApiUsed>, KeyringServices {
  /** Posts a sealed message; answers the stored record where the server's answer carries one. */
  postMessage(
    channelId: string,
    envelope: object,
    profile: SecurityProfile,
    counter: number,
    expirySecs?: number,
  ): Promise<Message | undefined>;
  downloadFile(fileId: string): Promise<Uint8Array>;
  /** The channel's history, newest first. */
  loadHistory(channelId: string, options?: HistoryOptions): Promise<Message[]>;
  distributeEpochSecret(
    identity: DeviceIdentity,
    channelId: string,
    epoch: number,
    secret: EpochSecret,
  ): Promise<unknown>;
  /** Where messages are opened; asked for once, when a view is first shown. */
  openRunner(): OpenRunner;
  /** What each realtime link of a channel is given: its timings, and what the page knows of the server. */
  realtime: RealtimeSettings;
}

export const ChannelServicesContext = createContext<ChannelServices | null>(null);

export function useChannelServices(): ChannelServices {
  const services = useContext(ChannelServicesContext);
  if (services === null) throw new Error('the channel view is shown without its services');
  return services;
}
