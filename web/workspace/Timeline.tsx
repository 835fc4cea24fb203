import { memo, startTransition, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import type { Message } from '../app/api';
import { timeOfDay } from './channelRules';

// Rows out of view are not laid out or painted, so a long timeline stays cheap to update.
const OFFSCREEN_SKIPPED: CSSProperties = { contentVisibility: 'auto', containIntrinsicSize: 'auto 320px auto 58px' };

interface MessageRowProps {
  message: Message;
  text: string;
  mine: boolean;
  count: number;
  onReact: (message: Message) => void;
}

// Rows redraw only when what they show changes, so a keystroke elsewhere redraws none of them.
const MessageRow = memo(function MessageRow({ message, text, mine, count, onReact }: MessageRowProps) {
  return (
    <div className={mine ? 'msg mine' : 'msg'} style={OFFSCREEN_SKIPPED}>
      <div className="msg-body">{text}</div>
      <div className="msg-meta">
        <span>{timeOfDay(message.created_at)}</span>
        {message.state !== 'active' && (
          <span className="pill warn">{message.state === undefined || message.state === null ? '' : String(message.state)}</span>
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
  /** The same texts lower-cased, for the search. */
  lowered: readonly string[];
  /** The search query, trimmed and lower-cased; empty shows everything. */
  query: string;
  userId: string;
  counts: ReadonlyMap<unknown, number>;
  onReact: (message: Message) => void;
}

// New rows mounted per frame: a long history or a cleared search appears over a few frames
// instead of holding the page for one long task.
const NEW_ROWS_PER_FRAME = 100;

const nextFrame: (callback: () => void) => () => void =
  typeof requestAnimationFrame === 'function'
    ? (callback) => {
        const id = requestAnimationFrame(callback);
        return () => cancelAnimationFrame(id);
      }
    : (callback) => {
        const id = setTimeout(callback, 16);
        return () => clearTimeout(id);
      };

export const Timeline = memo(function Timeline({ messages, texts, lowered, query, userId, counts, onReact }: TimelineProps) {
  const rows = useMemo(() => {
    const seen = new Map<string, number>();
    const out: { index: number; key: string }[] = [];
    messages.forEach((message, index) => {
      if (query !== '' && !lowered[index].includes(query)) return;
      // Live records are appended as they come, so one id can be listed twice; keys stay unique.
      const id = String(message.id);
      const repeat = seen.get(id) ?? 0;
      seen.set(id, repeat + 1);
      out.push({ index, key: repeat === 0 ? id : `${id}#${repeat}` });
    });
    return out;
  }, [messages, lowered, query]);

  // Rows already on screen stay; of the others, a frame's worth joins them, in list order.
  const mounted = useRef<ReadonlySet<string>>(new Set());
  const [, setFrames] = useState(0);
  const shown: typeof rows = [];
  let fresh = 0;
  for (const row of rows) {
    if (mounted.current.has(row.key)) shown.push(row);
    else if (fresh < NEW_ROWS_PER_FRAME) {
      shown.push(row);
      fresh++;
    }
  }
  const complete = shown.length === rows.length;
  useLayoutEffect(() => {
    mounted.current = new Set(shown.map((row) => row.key));
  });
  useEffect(() => {
    if (complete) return;
    return nextFrame(() => startTransition(() => setFrames((n) => n + 1)));
  });

  return (
    <div className="timeline">
      {shown.map(({ index, key }) => {
        const message = messages[index];
        return (
          <MessageRow
            key={key}
            message={message}
            text={texts[index]}
            mine={message.sender_id === userId}
            count={counts.get(message.id) ?? 0}
            onReact={onReact}
          />
        );
      })}
    </div>
  );
});
