import { memo, startTransition, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { Message } from '../wire/records';
import { timeOfDay } from './channelRules';
import { nextFrame } from './schedule';

interface MessageRowProps {
  message: Message;
  text: string;
  mine: boolean;
  count: number;
  /** Left out by the search. */
  hidden: boolean;
  onReact: (message: Message) => void;
}

// Rows redraw only when what they show changes, so a keystroke elsewhere redraws none of them.
// A row the search leaves out stays in place, hidden and without the message class (it is not a
// shown message), so widening the search again only uncovers it instead of building it anew.
const MessageRow = memo(function MessageRow({ message, text, mine, count, hidden, onReact }: MessageRowProps) {
  const time = useMemo(() => timeOfDay(message.created_at), [message.created_at]);
  return (
    <div className={hidden ? undefined : mine ? 'msg mine' : 'msg'} hidden={hidden}>
      <div className="msg-body">{text}</div>
      <div className="msg-meta">
        <span>{time}</span>
        {message.state !== 'active' && (
          <span className="pill warn">
            {message.state === undefined || message.state === null ? '' : String(message.state)}
          </span>
        )}
        <button type="button" className="react-btn" aria-label="React" onClick={() => onReact(message)}>
          {count > 0 ? `👍 ${count}` : '👍'}
        </button>
      </div>
    </div>
  );
});

export interface TimelineProps {
  messages: readonly Message[];
  /** Display text of each message, in list order. */
  texts: readonly string[];
  /** Whether the search keeps each message, in list order; null when there is no search. */
  matches: readonly boolean[] | null;
  userId: string;
  counts: ReadonlyMap<unknown, number>;
  onReact: (message: Message) => void;
}

// Rows built, shown or hidden per frame: a long history, or a search that changes many rows,
// takes a few frames instead of holding the page for one long task.
const ROWS_PER_FRAME = 100;

/**
 * Which of the texts contain the search text (trimmed; both lower-cased); null for an empty query.
 * The box shows each keystroke at once and the answer follows as soon as the page is free. The
 * same array comes back while the answer stays the same, so a keystroke that changes no row's fate
 * does not draw the timeline again.
 */
export function useSearchMatches(texts: readonly string[], searchText: string): readonly boolean[] | null {
  const lowered = useMemo(() => texts.map((t) => t.toLowerCase()), [texts]);
  const query = useDeferredValue(searchText.trim().toLowerCase());
  const last = useRef<readonly boolean[] | null>(null);
  return useMemo(() => {
    const next = query === '' ? null : lowered.map((text) => text.includes(query));
    const before = last.current;
    if (next && before && next.length === before.length && next.every((m, i) => m === before[i])) return before;
    return (last.current = next);
  }, [lowered, query]);
}

export const Timeline = memo(function Timeline({ messages, texts, matches, userId, counts, onReact }: TimelineProps) {
  const rows = useMemo(() => {
    const seen = new Map<string, number>();
    return messages.map((message, index) => {
      // Live records are appended as they come, so one id can be listed twice; keys stay unique.
      const id = String(message.id);
      const repeat = seen.get(id) ?? 0;
      seen.set(id, repeat + 1);
      return { index, key: repeat === 0 ? id : `${id}#${repeat}` };
    });
  }, [messages]);

  // Every row that is built, shown or hidden costs layout, so a frame's worth of such changes is
  // made at a time, in list order; the rest keep their state until the next frame.
  const shown = useRef<ReadonlySet<string>>(new Set());
  const built = useRef<ReadonlySet<string>>(new Set());
  const [, setFrames] = useState(0);
  const drawn: { index: number; key: string; hidden: boolean }[] = [];
  let budget = ROWS_PER_FRAME;
  let complete = true;
  for (const { index, key } of rows) {
    const wanted = matches === null || matches[index];
    const isBuilt = built.current.has(key);
    const wasShown = shown.current.has(key);
    if ((!isBuilt || wanted !== wasShown) && budget-- <= 0) {
      complete = false;
      if (isBuilt) drawn.push({ index, key, hidden: !wasShown });
      continue;
    }
    drawn.push({ index, key, hidden: !wanted });
  }
  useLayoutEffect(() => {
    built.current = new Set(drawn.map((row) => row.key));
    shown.current = new Set(drawn.filter((row) => !row.hidden).map((row) => row.key));
  });
  useEffect(() => {
    if (complete) return;
    return nextFrame(() => startTransition(() => setFrames((n) => n + 1)));
  });

  return (
    <div className="timeline">
      {drawn.map(({ index, key, hidden }) => {
        const message = messages[index]!;
        return (
          <MessageRow
            key={key}
            message={message}
            text={texts[index]!}
            mine={message.sender_id === userId}
            count={counts.get(message.id) ?? 0}
            hidden={hidden}
            onReact={onReact}
          />
        );
      })}
    </div>
  );
});
