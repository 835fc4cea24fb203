// The channel's reactions: the thumbs-up counts the timeline shows, and adding one.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { Message, Reaction } from '../wire/records';
import { errorText, reactionCounts, THUMBS_UP } from './channelRules';
import type { ChannelServices } from './channelServices';
import { failureLine } from '../wire/request';
import { REACTIONS_FAILED } from './shellRules';

export interface ChannelReactions {
  /** Thumbs-up reactions per message id. */
  counts: ReadonlyMap<unknown, number>;
  /** Says that the reactions could not be loaded; null once they are. */
  failure: string | null;
  /** Asks for the reactions of the channel named again; a failure keeps those shown. */
  reload: (channelId: string) => void;
  /** Adds a thumbs-up; the same function at every render. */
  onReact: (message: Message) => void;
}

export function useChannelReactions(channelId: string, services: ChannelServices): ChannelReactions {
  const [reactionList, setReactionList] = useState<Reaction[]>([]);
  const [failure, setFailure] = useState<string | null>(null);

  const reload = useCallback(
    (id: string) => {
      services.channelReactions(id).then(
        (list) => {
          setReactionList(list);
          setFailure(null);
        },
        (err: unknown) => setFailure(failureLine(REACTIONS_FAILED, err)),
      );
    },
    [services],
  );
  // The previous channel's reactions stay until this answer replaces them.
  useEffect(() => reload(channelId), [channelId, reload]);

  const counts = useMemo(() => reactionCounts(reactionList), [reactionList]);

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

  return { counts, failure, reload, onReact };
}
