// The page's services of the channel view for one session: the REST operations made for that
// session, the key store's epoch secrets (whose requests are that session's too) and the page's
// message workers.
import {
  distributeEpochSecret,
  ensureEpochSecret,
  fetchEpochSecret,
  shareEpochSecretWithNewDevices,
} from '../crypto/epochs';
import { api, downloadFile } from '../wire/api';
import { inSession, type PageSession } from '../wire/session';
import type { ChannelServices } from '../workspace/channelServices';
import { loadHistory } from '../workspace/historyLoader';
import { sharedOpenRunner } from '../workspace/openRunner';

export function pageChannelServices(session: PageSession): ChannelServices {
  const requests = inSession({ ...api, downloadFile, loadHistory }, session);
  return {
    channelKeys: requests.channelKeys,
    listFiles: requests.listFiles,
    channelReactions: requests.channelReactions,
    wsTicket: requests.wsTicket,
    postMessage: requests.postMessage,
    addReaction: requests.addReaction,
    addChannelMember: requests.addChannelMember,
    uploadFile: requests.uploadFile,
    downloadFile: requests.downloadFile,
    loadHistory: requests.loadHistory,
    ensureEpochSecret: (identity, channelId, epoch, mayCreate) =>
      ensureEpochSecret(requests, identity, channelId, epoch, mayCreate),
    fetchEpochSecret: (identity, channelId, epoch) => fetchEpochSecret(requests, identity, channelId, epoch),
    distributeEpochSecret: (identity, channelId, epoch, secret) =>
      distributeEpochSecret(requests, identity, channelId, epoch, secret),
    shareEpochSecretWithNewDevices: (identity, channelId, epoch, secret, listed) =>
      shareEpochSecretWithNewDevices(requests, identity, channelId, epoch, secret, listed),
    openRunner: sharedOpenRunner,
  };
}
