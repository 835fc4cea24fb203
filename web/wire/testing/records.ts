// Server records as tests build them.
import type { Channel } from '../records';

/** A public channel at epoch 1, made by u-owner; `fields` set anything else. */
export const channelRecord = (id: string, fields: Partial<Channel> = {}): Channel => ({
  id,
  name: `room-${id}`,
  kind: 'public',
  min_profile: 'STRONG',
  current_epoch: 1,
  created_by: 'u-owner',
  history_mode: 'full_history',
  max_retention_secs: 0,
  ...fields,
});
