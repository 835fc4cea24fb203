// A list of the open channel's that sits beside its messages (reactions, files): what the server
// last answered for that channel, and a line while the last ask for it failed. Neither ever shows
// under another channel, since the view is handed one channel after another.
import { useCallback, useEffect, useRef, useState } from 'react';
import { failureLine } from '../wire/request';

export interface ChannelListLoad<T> {
  /** The shown channel's list as last answered, or null while none has come for it. */
  list: readonly T[] | null;
  /** Says that the last ask for the shown channel failed; null once one succeeds. */
  failure: string | null;
  /** Asks for the list of the channel named; an answer for a channel no longer shown is dropped. */
  reload: (channelId: string) => void;
}

/** Loads the channel's list whenever the view is shown another channel; `what` names it in the failure line. */
export function useChannelListLoad<T>(
  channelId: string,
  load: (channelId: string) => Promise<T[]>,
  what: string,
): ChannelListLoad<T> {
  const [loaded, setLoaded] = useState<{ channelId: string; list: T[] } | null>(null);
  const [failed, setFailed] = useState<{ channelId: string; text: string } | null>(null);
  const shown = useRef(channelId);
  shown.current = channelId;

  const reload = useCallback(
    (id: string) => {
      load(id).then(
        (list) => {
          if (id !== shown.current) return;
          setLoaded({ channelId: id, list });
          setFailed(null);
        },
        (err: unknown) => {
          if (id === shown.current) setFailed({ channelId: id, text: failureLine(what, err) });
        },
      );
    },
    [load, what],
  );
  useEffect(() => reload(channelId), [channelId, reload]);

  return {
    list: loaded?.channelId === channelId ? loaded.list : null,
    failure: failed?.channelId === channelId ? failed.text : null,
    reload,
  };
}
