// What was typed in a channel's composer and not sent, per user and channel, kept in memory above
// the signed-in screens: a session that ends while a text is being typed gives it back once the
// same person signs in again and opens that channel.
import { createContext, useContext, useEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';

export class ComposerDrafts {
  private readonly texts = new Map<string, string>();

  private static key(userId: string, channelId: string): string {
    return JSON.stringify([userId, channelId]);
  }

  get(userId: string, channelId: string): string {
    return this.texts.get(ComposerDrafts.key(userId, channelId)) ?? '';
  }

  /** Keeps the text typed in a channel; an empty one is no draft. */
  keep(userId: string, channelId: string, text: string): void {
    const key = ComposerDrafts.key(userId, channelId);
    if (text === '') this.texts.delete(key);
    else this.texts.set(key, text);
  }

  clear(): void {
    this.texts.clear();
  }
}

/** The drafts of the page; none outside a session root (the composer then keeps its text alone). */
export const ComposerDraftsContext = createContext<ComposerDrafts | null>(null);

/**
 * The composer's text of a channel view: the channel's draft when the view opens, kept as it
 * changes. The text stays with the view when it is handed another channel, and the draft moves
 * with it.
 */
export function useComposerDraft(userId: string, channelId: string): [string, Dispatch<SetStateAction<string>>] {
  const drafts = useContext(ComposerDraftsContext);
  const [text, setText] = useState(() => drafts?.get(userId, channelId) ?? '');
  const keptFor = useRef(channelId);
  useEffect(() => {
    if (!drafts) return;
    if (keptFor.current !== channelId) drafts.keep(userId, keptFor.current, '');
    keptFor.current = channelId;
    drafts.keep(userId, channelId, text);
  }, [drafts, userId, channelId, text]);
  return [text, setText];
}
