// The page's services of the channel view for one session: the REST operations made for that
// session, the key store's epoch secrets (whose requests are that session's too), the page's
// message workers, and the timings of its realtime links.
import {
  distributeEpochSecret,
  ensureEpochSecret,
  fetchEpochSecret,
  shareEpochSecretWithNewDevices,
} from '../crypto/epochs';
import { downloadFile } from '../wire/api';
import { inSession, type PageSession } from '../wire/session';
import type { ChannelServices } from '../workspace/channelServices';
import { loadHistory } from '../workspace/historyLoader';
import { sharedOpenRunner } from '../workspace/openRunner';
import { pageApi as api, pageDeadlines, pageRealtime } from './pageServer';

export function pageChannelServices(session: PageSession): ChannelServices {
  const requests = inSession(
    {
      ...api,
      downloadFile: (fileId: string) => downloadFile(fileId, pageDeadlines),
      loadHistory: (channelId: string, options: Parameters<typeof loadHistory>[1] = {}) =>
        loadHistory(channelId, { ...options, deadlines: pageDeadlines }),
    },
    session,
  );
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
    realtime: pageRealtime,
  };
}
