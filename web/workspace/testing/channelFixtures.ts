// The channel view's services as a test stands them up: every operation a mock with a plain
// answer (no files, reactions, members or history; the given secret for the current epoch; no copy
// of any other epoch's; a schedule of asks of its own), which a test replaces where it needs another.
import { vi } from 'vitest';
import type { EpochSecret } from '../../crypto/epochs';
import { EpochAsks } from '../../crypto/epochAsks';
import { KEY_COPY_WAITS } from '../../crypto/epochKeyring';
import type { ChannelServices } from '../channelServices';
import type { HistoryOptions } from '../historyLoader';
import { InlineRunner, type OpenRunner } from '../openRunner';
import type { Message } from '../../wire/records';

export { channelRecord as channel } from '../../wire/testing/records';

export function fakeChannelServices(secret: EpochSecret, runner: OpenRunner = new InlineRunner()) {
  return {
    channelKeys: vi.fn<ChannelServices['channelKeys']>().mockResolvedValue([]),
    listFiles: vi.fn<ChannelServices['listFiles']>().mockResolvedValue([]),
    channelReactions: vi.fn<ChannelServices['channelReactions']>().mockResolvedValue([]),
    wsTicket: vi.fn<ChannelServices['wsTicket']>().mockResolvedValue({ ticket: 'tk' }),
    postMessage: vi.fn<ChannelServices['postMessage']>().mockResolvedValue({} as never),
    addReaction: vi.fn<ChannelServices['addReaction']>().mockResolvedValue({} as never),
    addChannelMember: vi.fn<ChannelServices['addChannelMember']>().mockResolvedValue({} as never),
    uploadFile: vi.fn<ChannelServices['uploadFile']>(),
    downloadFile: vi.fn<ChannelServices['downloadFile']>(),
    loadHistory: vi.fn<(channelId: string, options?: HistoryOptions) => Promise<Message[]>>().mockResolvedValue([]),
    ensureEpochSecret: vi.fn<ChannelServices['ensureEpochSecret']>().mockResolvedValue(secret),
    fetchEpochSecret: vi.fn<ChannelServices['fetchEpochSecret']>().mockResolvedValue(null),
    distributeEpochSecret: vi.fn<ChannelServices['distributeEpochSecret']>().mockResolvedValue(1),
    shareEpochSecretWithNewDevices: vi.fn<ChannelServices['shareEpochSecretWithNewDevices']>().mockResolvedValue(0),
    openRunner: () => runner,
    // The asks of one test's page: the page-wide schedule would carry one test's waits into the next.
    epochAsks: new EpochAsks(KEY_COPY_WAITS),
    realtime: { timings: {} },
  } satisfies ChannelServices;
}

export type FakeChannelServices = ReturnType<typeof fakeChannelServices>;
