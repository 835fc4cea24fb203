// The page's services of the channel view: the REST operations, the key store's epoch secrets
// and the page's message workers.
import {
  distributeEpochSecret,
  ensureEpochSecret,
  fetchEpochSecret,
  shareEpochSecretWithNewDevices,
} from '../crypto/epochs';
import { api, downloadFile } from '../wire/api';
import type { ChannelServices } from '../workspace/channelServices';
import { loadHistory } from '../workspace/historyLoader';
import { sharedOpenRunner } from '../workspace/openRunner';

export const pageChannelServices: ChannelServices = {
  channelKeys: api.channelKeys,
  listFiles: api.listFiles,
  channelReactions: api.channelReactions,
  wsTicket: api.wsTicket,
  postMessage: api.postMessage,
  addReaction: api.addReaction,
  addChannelMember: api.addChannelMember,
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
