// What the channel view asks of the server, the key store and the message workers, as one object
// that the view reads from context: the page uses these, a test hands in its own.
import { createContext } from 'react';
import {
  distributeEpochSecret,
  ensureEpochSecret,
  fetchEpochSecret,
  shareEpochSecretWithNewDevices,
  type EpochSecret,
} from '../crypto/epochs';
import type { KeyringServices } from '../crypto/epochKeyring';
import type { DeviceIdentity } from '../crypto/identity';
import { api, downloadFile } from '../wire/api';
import type { Message } from '../wire/records';
import { loadHistory, type HistoryOptions } from './historyLoader';
import { sharedOpenRunner, type OpenRunner } from './openRunner';

type ApiUsed =
  | 'channelKeys'
  | 'listFiles'
  | 'channelReactions'
  | 'wsTicket'
  | 'postMessage'
  | 'addReaction'
  | 'addChannelMember'
  | 'channelMembers'
  | 'uploadFile';

export interface ChannelServices extends Pick<typeof api, ApiUsed>, KeyringServices {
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
}

export const pageChannelServices: ChannelServices = {
  channelKeys: api.channelKeys,
  listFiles: api.listFiles,
  channelReactions: api.channelReactions,
  wsTicket: api.wsTicket,
  postMessage: api.postMessage,
  addReaction: api.addReaction,
  addChannelMember: api.addChannelMember,
  channelMembers: api.channelMembers,
  uploadFile: api.uploadFile,
  downloadFile,
  loadHistory,
  ensureEpochSecret: (identity, channelId, epoch, mayCreate) =>
    ensureEpochSecret(api, identity, channelId, epoch, mayCreate),
  fetchEpochSecret: (identity, channelId, epoch) => fetchEpochSecret(api, identity, channelId, epoch),
  distributeEpochSecret: (identity, channelId, epoch, secret) =>
    distributeEpochSecret(api, identity, channelId, epoch, secret),
  shareEpochSecretWithNewDevices: (identity, channelId, epoch, secret, listed) =>
    shareEpochSecretWithNewDevices(api, identity, channelId, epoch, secret, listed),
  openRunner: sharedOpenRunner,
};

export const ChannelServicesContext = createContext<ChannelServices>(pageChannelServices);
