// Pure rules of the workspace shell: labels and avatars of direct messages, the addresses of a new
// direct message, and which existing direct message those addresses already name.
import type { Channel, ChannelMember } from '../wire/records';

/** Members of direct messages, by channel id, as far as they have loaded; null while the last ask failed. */
export type DmMembers = Record<string, ChannelMember[] | null>;

/** The label of a direct message whose members could not be had: it claims nothing about them. */
export const DM_MEMBERS_FAILED = 'Direct message (members could not be loaded)';

/**
 * Label of a direct message: its other members' names, its own name until they load, and
 * DM_MEMBERS_FAILED when they could not be had (never "Just you", which would be a guess).
 */
export function dmLabelFor(channel: Channel, dmMembers: DmMembers, userId: string): string {
  const members = Object.prototype.hasOwnProperty.call(dmMembers, channel.id) ? dmMembers[channel.id] : undefined;
  if (members === null) return DM_MEMBERS_FAILED;
  if (!members) return channel.name || 'Direct message';
  const others = members.filter((m) => m.user_id !== userId);
  if (others.length === 0) return 'Just you';
  return others.map((m) => m.display_name || m.email).join(', ');
}

/** Whether the members of a listed direct message could not be had, so its label says so. */
export const someDmMembersFailed = (channels: readonly Channel[], dmMembers: DmMembers): boolean =>
  channels.some(
    (c) => c.kind === 'dm' && Object.prototype.hasOwnProperty.call(dmMembers, c.id) && dmMembers[c.id] === null,
  );

/** Avatar text of a label: the number of people for a list, else up to two initials. */
export function initialsOf(label: string): string {
  if (label.includes(',')) return String(label.split(',').length);
  const at = label.indexOf('@');
  const name = at >= 0 ? label.slice(0, at) : label;
  const parts = name.split(/[\s.]+/).filter((p) => p !== '');
  // Whole code points, so a name starting with an emoji or a rare script keeps its character.
  const [firstPart = '?', secondPart = ''] = parts;
  return ((Array.from(firstPart)[0] ?? '') + (Array.from(secondPart)[0] ?? '')).toUpperCase();
}

/** The addresses typed for a direct message: lower-cased, each once, without the user's own. */
export function dmAddresses(text: string, ownEmail: string): string[] {
  const own = ownEmail.toLowerCase();
  const seen = new Set<string>();
  for (const piece of text.split(/[\s,]+/)) {
    const address = piece.trim().toLowerCase();
    if (address !== '' && !seen.has(address)) seen.add(address);
  }
  seen.delete(own);
  return [...seen];
}

/**
 * The first direct message, in list order and among those whose members have loaded, whose
 * other members are exactly these addresses (in any order and case); undefined when none is.
 */
export function findReusableDm(
  channels: Channel[],
  dmMembers: DmMembers,
  userId: string,
  addresses: string[],
): Channel | undefined {
  const wanted = [...addresses].sort();
  return channels.find((channel) => {
    const members = Object.prototype.hasOwnProperty.call(dmMembers, channel.id) ? dmMembers[channel.id] : undefined;
    if (channel.kind !== 'dm' || !members) return false;
    const others = members
      .filter((m) => m.user_id !== userId)
      .map((m) => String(m.email).toLowerCase())
      .sort();
    return others.length === wanted.length && others.every((email, i) => email === wanted[i]);
  });
}

/** What failed, for the line that says so; the server's reason follows when it gives one. */
export const WORKSPACES_FAILED = 'Could not load your workspaces';
export const CHANNELS_FAILED = 'Could not load the channels and direct messages';
export const CREATE_WORKSPACE_FAILED = 'Could not create the workspace';
export const CREATE_CHANNEL_FAILED = 'Could not create the channel';
export const HISTORY_FAILED = 'Could not load the messages';
export const REACTIONS_FAILED = 'Could not load the reactions';
export const FILES_FAILED = 'Could not load the files';
export const DM_MEMBERS_LIST_FAILED = 'Could not load the members of some direct messages.';
