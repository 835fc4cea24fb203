// The channel's reactions: the thumbs-up counts the timeline shows, and adding one.
import { useCallback, useMemo, useRef } from 'react';
import type { Message } from '../wire/records';
import { errorText, reactionCounts, THUMBS_UP } from './channelRules';
import { useChannelListLoad } from './channelListLoad';
import type { ChannelServices } from './channelServices';
import { REACTIONS_FAILED } from './shellRules';

export interface ChannelReactions {
  /** Thumbs-up reactions per message id; null while they could not be loaded, when any count may be wrong. */
  counts: ReadonlyMap<unknown, number> | null;
  /** Says that the reactions could not be loaded; null once they are. */
  failure: string | null;
  /** Asks for the shown channel's reactions again. */
  retry: () => void;
  /** Asks for the reactions of the channel named again. */
  reload: (channelId: string) => void;
  /** Adds a thumbs-up; the same function at every render. */
  onReact: (message: Message) => void;
}

export function useChannelReactions(channelId: string, services: ChannelServices): ChannelReactions {
  const { list, failure, reload } = useChannelListLoad(channelId, services.channelReactions, REACTIONS_FAILED);
  const counts = useMemo(() => (failure === null ? reactionCounts(list ?? []) : null), [failure, list]);

  async function reactToMessage(message: Message) {
    try {
      await services.addReaction(message.id, THUMBS_UP);
    } catch (err) {
      alert(`Reaction failed: ${errorText(err)}`);
      return;
    }
    // The reaction is added: counts that do not reload stay until the server's reaction frame.
    reload(channelId);
  }
  // One callback for every row, so reacting never redraws the timeline by itself.
  const reactRef = useRef(reactToMessage);
  reactRef.current = reactToMessage;
  const onReact = useCallback((message: Message) => void reactRef.current(message), []);

  return { counts, failure, retry: () => reload(channelId), reload, onReact };
}
