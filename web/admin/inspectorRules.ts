// What the channel inspector shows of a channel and its member devices, apart from the screen.
// The server's answers are used as they come, so every field is read as it may really arrive.

/** Shown wherever a value is missing or not of a kind that can be shown. */
export const DASH = '—';

/** Each run of underscores and white space becomes one blank; each piece starts in upper case. */
export function titleCase(text: string): string {
  return text
    .split(/[_\s]+/)
    .map((piece) => {
      const first = piece.codePointAt(0);
      if (first === undefined) return piece;
      const head = String.fromCodePoint(first);
      return head.toUpperCase() + piece.slice(head.length);
    })
    .join(' ');
}

/** A text or a number as it is written; anything else (absent, an object...) as a dash. */
export function shownValue(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'bigint' || typeof value === 'boolean') return String(value);
  return DASH;
}

/** Seconds as the server counts them, never converted; 0 or none is no limit. */
export function retentionText(value: unknown): string {
  if (value === undefined || value === null || value === 0) return 'Unlimited';
  return typeof value === 'number' ? `${value}s` : DASH;
}

export interface InspectorRow {
  term: string;
  value: string;
}

/** The channel fields the inspector reads; the record is the server's, unchecked. */
export interface InspectedChannel {
  min_profile?: unknown;
  history_mode?: unknown;
  max_retention_secs?: unknown;
  current_epoch?: unknown;
}

/** The security facts of a channel, in the order shown. */
export function inspectorRows(channel: InspectedChannel): InspectorRow[] {
  return [
    { term: 'Minimum Profile', value: shownValue(channel.min_profile) },
    {
      term: 'History',
      value: typeof channel.history_mode === 'string' ? titleCase(channel.history_mode) : DASH,
    },
    { term: 'Max Retention', value: retentionText(channel.max_retention_secs) },
    { term: 'Epoch', value: shownValue(channel.current_epoch) },
  ];
}

/** One device of another member, as the inspector lists it. */
export interface MemberDevice {
  /** "device " and the first 8 characters of its id. */
  label: string;
  /** The inputs of its safety number; null where the server sent no text. */
  userId: string | null;
  kemPublicKeyB64: string | null;
  sigPublicKeyB64: string | null;
}

const DEVICE_ID_SHOWN = 8;

const textOrNull = (value: unknown) => (typeof value === 'string' ? value : null);

/** The device list's heading line: a long id cut to its start, a short one whole. */
export function deviceLabel(deviceId: unknown): string {
  return `device ${typeof deviceId === 'string' ? [...deviceId].slice(0, DEVICE_ID_SHOWN).join('') : DASH}`;
}

/**
 * The devices of the channel's other members, in the server's order. The signed-in user's own
 * devices are left out; so is an entry that is not a record at all, and an answer that is not a
 * list lists nothing.
 */
export function otherMembersDevices(answer: unknown, userId: string): MemberDevice[] {
  if (!Array.isArray(answer)) return [];
  const devices: MemberDevice[] = [];
  for (const entry of answer as unknown[]) {
    if (typeof entry !== 'object' || entry === null) continue;
    const key = entry as Record<string, unknown>;
    if (key.user_id === userId) continue;
    devices.push({
      label: deviceLabel(key.device_id),
      userId: textOrNull(key.user_id),
      kemPublicKeyB64: textOrNull(key.kem_public_key_b64),
      sigPublicKeyB64: textOrNull(key.sig_public_key_b64),
    });
  }
  return devices;
}
