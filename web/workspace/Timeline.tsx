// The channel's messages, oldest first. Only the rows on screen (and a few either side) are in the
// document: a busy channel holds thousands, and every row in the document costs style, layout and
// paint at every change, a search's above all. The list virtualiser (@tanstack/react-virtual)
// measures each drawn row and keeps the rest's room with two spacers, so the scroll bar and the
// scroll position read as if every row were there. Nothing scrolls the timeline by itself.
import { memo, useMemo, useRef } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import type { Message } from '../wire/records';
import { timeOfDay } from './channelRules';

interface MessageRowProps {
  message: Message;
  text: string;
  mine: boolean;
  /** Thumbs-up count; null while it is not known. */
  count: number | null;
  /** The row's place in the drawn list, for the virtualiser's measuring. */
  index: number;
  measure: (row: HTMLDivElement | null) => void;
  onReact: (message: Message) => void;
}

// Rows redraw only when what they show changes, so a keystroke elsewhere redraws none of them.
const MessageRow = memo(function MessageRow({ message, text, mine, count, index, measure, onReact }: MessageRowProps) {
  const time = useMemo(() => timeOfDay(message.created_at), [message.created_at]);
  return (
    <div className={mine ? 'msg mine' : 'msg'} data-index={index} ref={measure}>
      <div className="msg-body" dir="auto">
        {text}
      </div>
      <div className="msg-meta">
        <span>{time}</span>
        {message.state !== 'active' && (
          <span className="pill warn">
            {message.state === undefined || message.state === null ? '' : String(message.state)}
          </span>
        )}
        <button type="button" className="react-btn" aria-label="React" onClick={() => onReact(message)}>
          {count === null ? '👍 ?' : count > 0 ? `👍 ${count}` : '👍'}
        </button>
      </div>
    </div>
  );
});

export interface TimelineProps {
  messages: readonly Message[];
  /** Display text of each message, in list order. */
  texts: readonly string[];
  /** The list positions the search keeps, in order; null when there is no search. */
  shown: readonly number[] | null;
  userId: string;
  /** Thumbs-up counts per message id; null while they could not be loaded. */
  counts: ReadonlyMap<unknown, number> | null;
  onReact: (message: Message) => void;
  /** Messages are still arriving or being opened (told to assistive technology as aria-busy). */
  busy: boolean;
}

/**
 * The list positions whose texts contain the search text (trimmed; both lower-cased), worked out
 * at once: a look through a few thousand short texts takes a fraction of a millisecond. Null for
 * an empty query.
 */
export function useSearchMatches(texts: readonly string[], searchText: string): readonly number[] | null {
  const lowered = useMemo(() => texts.map((t) => t.toLowerCase()), [texts]);
  const query = searchText.trim().toLowerCase();
  return useMemo(() => {
    if (query === '') return null;
    const shown: number[] = [];
    lowered.forEach((text, i) => text.includes(query) && shown.push(i));
    return shown;
  }, [lowered, query]);
}

// The style sheet's spacing of the timeline: its padding, and the gap between rows.
const PADDING = 20;
const GAP = 10;
// A one-line message; each drawn row is measured, and one of this height changes nothing.
const ROW_ESTIMATE = 55;
// Rows drawn beyond each edge of the screen, so a short scroll shows rows at once.
const OVERSCAN = 8;

export const Timeline = memo(function Timeline({
  messages,
  texts,
  shown,
  userId,
  counts,
  onReact,
  busy,
}: TimelineProps) {
  // Nothing guarantees one id is listed once (a history may repeat one); keys stay unique.
  const keys = useMemo(() => {
    const seen = new Map<string, number>();
    return messages.map((message) => {
      const id = String(message.id);
      const repeat = seen.get(id) ?? 0;
      seen.set(id, repeat + 1);
      return repeat === 0 ? id : `${id}#${repeat}`;
    });
  }, [messages]);
  const positionAt = (row: number) => (shown === null ? row : shown[row]!);

  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: shown === null ? messages.length : shown.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_ESTIMATE,
    getItemKey: (row) => keys[positionAt(row)]!,
    overscan: OVERSCAN,
    gap: GAP,
    paddingStart: PADDING,
    paddingEnd: PADDING,
    // A drawn row's height comes from the resize observer, once the browser has laid the page out
    // for the frame; asking the row itself would force a layout in the middle of every redraw that
    // brings rows in (many, while a history arrives). Till then a row keeps the height it had.
    measureElement: (element, entry, instance) => {
      const box = entry?.borderBoxSize[0];
      if (box) return Math.round(box.blockSize);
      return (
        instance.itemSizeCache.get(instance.options.getItemKey(instance.indexFromElement(element))) ?? ROW_ESTIMATE
      );
    },
  });
  const rows = virtualizer.getVirtualItems();
  // The rows not drawn keep their room: each spacer stands in for the rows and gaps before or after.
  const first = rows[0];
  const last = rows[rows.length - 1];
  const before = first && first.index > 0 ? first.start - PADDING - GAP : 0;
  const after =
    last && last.index < virtualizer.options.count - 1 ? virtualizer.getTotalSize() - PADDING - last.end - GAP : 0;

  return (
    <div className="timeline" ref={scroller} aria-busy={busy}>
      {before > 0 && <div aria-hidden="true" style={{ height: before, flexShrink: 0 }} />}
      {rows.map((row) => {
        const position = positionAt(row.index);
        const message = messages[position]!;
        return (
          <MessageRow
            key={row.key}
            message={message}
            text={texts[position]!}
            mine={message.sender_id === userId}
            count={counts === null ? null : (counts.get(message.id) ?? 0)}
            index={row.index}
            measure={virtualizer.measureElement}
            onReact={onReact}
          />
        );
      })}
      {after > 0 && <div aria-hidden="true" style={{ height: after, flexShrink: 0 }} />}
    </div>
  );
});
