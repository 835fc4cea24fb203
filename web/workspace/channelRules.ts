// Pure rules of the channel view: its title and placeholder texts, the send counter, the live
// records, the epochs whose secrets are still missing, the timer choices and the
// reaction counts.
import type { Identifier } from '../crypto/encodings';
import { epochMayExist } from '../crypto/epochAsks';
import type { KeyStatus } from '../crypto/epochKeyring';
import { answers, checkAnswer } from '../wire/answers';
import type { Channel, Message, Reaction } from '../wire/records';
import { sameJson } from './sameJson';

/** The composer's timer choices: value, label; the value is the expiry in seconds ("" for none). */
export const EXPIRY_CHOICES: ReadonlyArray<readonly [string, string]> = [
  ['', 'No timer'],
  ['30', '30s'],
  ['60', '1m'],
  ['3600', '1h'],
  ['86400', '24h'],
];

/** The heading: the direct message's label (or "Direct message"), else "# " and the channel's name. */
export function channelTitle(channel: Channel, dmLabel: string | undefined): string {
  return channel.kind === 'dm' ? dmLabel || 'Direct message' : `# ${channel.name}`;
}

export function composerPlaceholder(channel: Channel, dmLabel: string | undefined, keyReady: boolean): string {
  if (!keyReady) return 'group key not ready…';
  return channel.kind === 'dm' ? `Message ${dmLabel || 'direct message'}` : `Message #${channel.name}`;
}

export const STATUS_SETTING_UP = 'Setting up group key…';
export const STATUS_WAITING = 'Waiting for the channel owner to share the group key…';

/** The status line's text for where the current epoch's secret stands. */
export function keyStatusText(status: KeyStatus): string {
  switch (status.kind) {
    case 'setting-up':
      return STATUS_SETTING_UP;
    case 'waiting':
      return STATUS_WAITING;
    case 'ready':
      return '';
    case 'failed': {
      const message = (status.error as { message?: unknown } | null)?.message;
      return `Group key error: ${typeof message === 'string' && message !== '' ? message : String(status.error)}`;
    }
  }
}

/** The message of a failure as an alert shows it, or "error" when it has none. */
export function errorText(err: unknown): string {
  const message = (err as { message?: unknown } | null | undefined)?.message;
  return typeof message === 'string' && message !== '' ? message : 'error';
}

/**
 * The composer's text once a send of `sent` (the text as it stood when sent) is done: what was
 * typed after it stays, and the field empties only when nothing was.
 */
export function textAfterSend(sent: string, now: string): string {
  if (now === sent) return '';
  return now.startsWith(sent) ? now.slice(sent.length).trimStart() : now;
}

/** The only reaction the view sends and counts. */
export const THUMBS_UP = 'thumbsup';

/** The counter of the next own message in `epoch`: one above the highest in the history, else 0. */
export function nextSendCounter(history: readonly Message[], userId: string, epoch: number): number {
  let highest = -1;
  for (const m of history) {
    if (m.sender_id === userId && m.epoch === epoch && typeof m.counter === 'number' && m.counter > highest) {
      highest = m.counter;
    }
  }
  return highest + 1;
}

/**
 * The history (newest first, as the server lists it) oldest first, followed by the live records
 * that arrived before it and that it does not hold, so a message sent meanwhile is not lost.
 */
export function mergeHistory(historyNewestFirst: readonly Message[], live: readonly Message[]): Message[] {
  const ordered = [...historyNewestFirst].reverse();
  if (live.length === 0) return ordered;
  const listed = new Set(ordered.map((m) => m.id));
  return [...ordered, ...live.filter((m) => !listed.has(m.id))];
}

// The device a record's envelope names as its sender; the server's record says only the user.
const senderDevice = (m: Message): unknown => (m.envelope?.sender as { device_id?: unknown } | undefined)?.device_id;

/**
 * Whether two records are the same sent message: one sender, device, epoch and counter name one
 * message, whether the server stored it yet or not.
 */
export function sameSend(a: Message, b: Message): boolean {
  return (
    a.channel_id === b.channel_id &&
    a.sender_id === b.sender_id &&
    a.epoch === b.epoch &&
    a.counter === b.counter &&
    senderDevice(a) !== undefined &&
    senderDevice(a) === senderDevice(b)
  );
}

// The mark of the sender's own entry, on the entry itself: no record that arrives as JSON carries it.
const OWN_ENTRY = Symbol('own entry');

/** The sender's own entry for a message the server took, shown until its stored record arrives. */
export type OwnEntry = Message & { readonly [OWN_ENTRY]: true };

export const isOwnEntry = (m: Message): m is OwnEntry => (m as Partial<OwnEntry>)[OWN_ENTRY] === true;

/** The own entry of a send; its id, a key for the timeline, names the send and never equals a stored record's. */
export function ownEntry(
  channelId: string,
  userId: string,
  sent: { epoch: number; counter: number; deviceId: Identifier },
  envelope: Record<string, unknown>,
  createdAt: string,
): OwnEntry {
  return {
    id: `own:${JSON.stringify([sent.deviceId, sent.epoch, sent.counter])}`,
    channel_id: channelId,
    sender_id: userId,
    epoch: sent.epoch,
    counter: sent.counter,
    envelope,
    state: 'active',
    created_at: createdAt,
    [OWN_ENTRY]: true,
  };
}

/**
 * The list without the own entries whose stored record it holds, so a message shows once; the
 * same list when none is.
 */
export function settleOwnEntries(list: Message[]): Message[] {
  const waiting = list.filter(isOwnEntry);
  if (waiting.length === 0) return list;
  const stored = list.filter((m) => !isOwnEntry(m));
  const settled = new Set(waiting.filter((entry) => stored.some((m) => sameSend(m, entry))));
  return settled.size === 0 ? list : list.filter((m) => !settled.has(m as OwnEntry));
}

const isDeleted = (m: Message) => m.state === 'server_ciphertext_deleted' || m.envelope?.tombstone === true;

/**
 * The list once caught up after live updates stopped: the history (newest first, as the server
 * lists it) oldest first, followed by the records that arrived live while it was asked for and
 * that it does not hold; `before` names the records listed when it was asked for. A listed record
 * stays as it is where the history holds the same, and where it was deleted meanwhile (the history
 * may predate the deletion); each id shows once.
 */
export function mergeCaughtUp(
  historyNewestFirst: readonly Message[],
  listed: readonly Message[],
  before: ReadonlySet<unknown>,
): Message[] {
  const byId = new Map(listed.map((m) => [m.id, m]));
  const kept = historyNewestFirst.map((fresh) => {
    const mine = byId.get(fresh.id);
    return mine && (isDeleted(mine) || sameJson(mine, fresh)) ? mine : fresh;
  });
  return mergeHistory(
    kept,
    listed.filter((m) => !before.has(m.id)),
  );
}

/**
 * The distinct epochs of the list, in order of first appearance, whose secret is not held and
 * may exist: none later than the current epoch has one.
 */
export function missingEpochs(
  messages: readonly Message[],
  held: ReadonlyMap<number, unknown>,
  currentEpoch: number,
): number[] {
  const missing = new Set<number>();
  for (const m of messages) if (!held.has(m.epoch) && epochMayExist(m.epoch, currentEpoch)) missing.add(m.epoch);
  return [...missing];
}

/** The list with every record of `messageId` shown as deleted; the same list when none matches. */
export function markDeleted(messages: Message[], messageId: unknown): Message[] {
  if (!messages.some((m) => m.id === messageId)) return messages;
  return messages.map((m) =>
    m.id === messageId ? { ...m, envelope: { tombstone: true }, state: 'server_ciphertext_deleted' } : m,
  );
}

/** A live record checked as the history's records are; undefined when malformed. */
export function checkedMessage(record: unknown): Message | undefined {
  try {
    return checkAnswer(answers.message, record);
  } catch {
    return undefined;
  }
}

/** Thumbs-up reactions per message id. */
export function reactionCounts(reactions: readonly Reaction[]): Map<unknown, number> {
  const counts = new Map<unknown, number>();
  for (const r of reactions) if (r.emoji === THUMBS_UP) counts.set(r.message_id, (counts.get(r.message_id) ?? 0) + 1);
  return counts;
}

// The options `toLocaleTimeString` uses by default; one formatter serves every message. Made as
// the page loads: the first one costs tens of milliseconds, which a channel being opened would feel.
const timeFormat = new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: 'numeric', second: 'numeric' });
// Formatting is slow and shows whole seconds only, so each second is formatted once; a busy
// channel has many messages per second.
const bySecond = new Map<number, string>();
const KEPT_SECONDS = 5000;

/** A record's time of day in the default locale, as `toLocaleTimeString` writes it; empty when it cannot be read. */
export function timeOfDay(createdAt: string): string {
  const date = new Date(createdAt);
  const time = date.getTime();
  if (Number.isNaN(time)) return '';
  const second = Math.floor(time / 1000);
  let text = bySecond.get(second);
  if (text === undefined) {
    text = timeFormat.format(time);
    if (bySecond.size >= KEPT_SECONDS) bySecond.clear();
    bySecond.set(second, text);
  }
  return text;
}
