// The page's services of the channel view: the REST operations, the key store's epoch secrets,
// the page's message workers, and the timings of its realtime links.
import {
  distributeEpochSecret,
  ensureEpochSecret,
  fetchEpochSecret,
  shareEpochSecretWithNewDevices,
} from '../crypto/epochs';
import { downloadFile } from '../wire/api';
import type { ChannelServices } from '../workspace/channelServices';
import { loadHistory } from '../workspace/historyLoader';
import { sharedOpenRunner } from '../workspace/openRunner';
import { pageApi as api, pageDeadlines, pageRealtime } from './pageServer';

export const pageChannelServices: ChannelServices = {
  channelKeys: api.channelKeys,
  listFiles: api.listFiles,
  channelReactions: api.channelReactions,
  wsTicket: api.wsTicket,
  postMessage: api.postMessage,
  addReaction: api.addReaction,
  addChannelMember: api.addChannelMember,
  uploadFile: api.uploadFile,
  downloadFile: (fileId) => downloadFile(fileId, pageDeadlines),
  loadHistory: (channelId, options) => loadHistory(channelId, { ...options, deadlines: pageDeadlines }),
  ensureEpochSecret: (identity, channelId, epoch, mayCreate) =>
    ensureEpochSecret(api, identity, channelId, epoch, mayCreate),
  fetchEpochSecret: (identity, channelId, epoch) => fetchEpochSecret(api, identity, channelId, epoch),
  distributeEpochSecret: (identity, channelId, epoch, secret) =>
    distributeEpochSecret(api, identity, channelId, epoch, secret),
  shareEpochSecretWithNewDevices: (identity, channelId, epoch, secret, listed) =>
    shareEpochSecretWithNewDevices(api, identity, channelId, epoch, secret, listed),
  openRunner: sharedOpenRunner,
  realtime: pageRealtime,
};
