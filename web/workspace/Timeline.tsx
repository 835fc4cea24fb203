import { memo, useMemo, type CSSProperties } from 'react';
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

  return (
    <div className="timeline">
      {rows.map(({ index, key }) => {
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
