// What the administration console shows of the server's statistics and audit answers, apart from
// the screen. The answers are used as they come: a field of the wrong kind shows a dash, a list
// that is not a list shows no rows.
import { failureLine } from '../wire/request';
import { DASH, shownValue } from './inspectorRules';

/** The statistics tiles, in the order shown: the answer's field and its caption. */
export const STAT_TILES = [
  ['channels', 'channels'],
  ['members', 'members'],
  ['devices', 'devices'],
  ['messages_active', 'active msgs'],
  ['messages_deleted', 'deleted msgs'],
  ['files', 'files'],
  ['file_bytes', 'file bytes'],
  ['audit_events', 'audit events'],
] as const;

export type StatsAnswer = Record<string, unknown>;

/** Only a record is held as statistics; anything else fails like a refused request. */
export const isStatsAnswer = (answer: unknown): answer is StatsAnswer =>
  typeof answer === 'object' && answer !== null && !Array.isArray(answer);

/** The line shown when the statistics could not be had, with the reason when there is one. */
export const statsFailure = (failure: unknown): string =>
  failureLine('Could not load the workspace statistics', failure);

/** The line shown when the audit log could not be had, with the reason when there is one. */
export const auditFailure = (failure: unknown): string => failureLine('Could not load the audit log', failure);

export interface StatTile {
  label: string;
  value: string;
}

/** The eight counts as the server sends them, without units or grouping. */
export const statTiles = (stats: StatsAnswer): StatTile[] =>
  STAT_TILES.map(([field, label]) => ({ label, value: shownValue(stats[field]) }));

const records = (list: unknown): Array<Record<string, unknown>> =>
  Array.isArray(list)
    ? (list as unknown[]).map((entry) =>
        typeof entry === 'object' && entry !== null ? (entry as Record<string, unknown>) : {},
      )
    : [];

export interface ChannelRow {
  channel: string;
  messages: string;
  members: string;
}

/** One row per entry of `per_channel`, in the server's order. */
export const channelRows = (stats: StatsAnswer): ChannelRow[] =>
  records(stats.per_channel).map((entry) => ({
    channel: `# ${shownValue(entry.name)}`,
    messages: shownValue(entry.messages),
    members: shownValue(entry.members),
  }));

/** A timestamp as the platform writes local date and time for the user's locale and time zone. */
export function localDateTime(value: unknown): string {
  if (typeof value !== 'string' && typeof value !== 'number') return DASH;
  return new Date(value).toLocaleString();
}

export interface AuditRow {
  when: string;
  event: string;
  scope: string;
}

/** One row per audit event, in the server's order, none cut or sorted. */
export const auditRows = (answer: unknown): AuditRow[] =>
  records(answer).map((event) => ({
    when: localDateTime(event.created_at),
    event: shownValue(event.event_type),
    scope: shownValue(event.scope),
  }));
