// The channel's head (back button, title and meta line, tool row) and the status line under it.
import type { ReactNode } from 'react';
import type { Channel } from '../wire/records';
import { channelTitle } from './channelRules';
import { onEnter } from './enterKey';
import { LIVE_OFFLINE, LIVE_RECONNECTING, LIVE_STOPPED, type LiveNotice } from './liveUpdates';

export interface ChannelHeadProps {
  channel: Channel;
  dmLabel?: string;
  onBack?: () => void;
  /** The tool row. */
  children?: ReactNode;
}

export function ChannelHead({ channel, dmLabel, onBack, children }: ChannelHeadProps) {
  return (
    <div className="channel-head">
      {onBack && (
        <button type="button" className="mobile-back" aria-label="Back to channels" onClick={onBack}>
          ‹
        </button>
      )}
      <div className="channel-id">
        <h2 dir="auto">{channelTitle(channel, dmLabel)}</h2>
        <div className="channel-meta">
          {channel.kind === 'dm' ? 'Direct message · ' : ''}Epoch {channel.current_epoch} · Min {channel.min_profile}
        </div>
      </div>
      {children}
    </div>
  );
}

export interface ChannelToolsProps {
  searchText: string;
  onSearchText: (text: string) => void;
  /** The add-member input, for the channel's creator only. */
  addMember?: { email: string; onEmail: (email: string) => void; onAdd: () => void };
  /** Further tools, between the search box and the add-member input. */
  children?: ReactNode;
}

export function ChannelTools({ searchText, onSearchText, addMember, children }: ChannelToolsProps) {
  return (
    <div className="channel-tools">
      <input
        className="search-box"
        placeholder="Search messages…"
        aria-label="Search messages locally"
        value={searchText}
        onChange={(e) => onSearchText(e.target.value)}
      />
      {children}
      {addMember && (
        <input
          className="add-member"
          placeholder="+ Add member by email"
          aria-label="Add member by email"
          value={addMember.email}
          onChange={(e) => addMember.onEmail(e.target.value)}
          onKeyDown={onEnter(addMember.onAdd)}
        />
      )}
    </div>
  );
}

export function StatusLine({ text }: { text: string }) {
  if (text === '') return null;
  return (
    <div className="muted" style={{ padding: '8px 20px' }}>
      {text}
    </div>
  );
}

const NOTICE_TEXTS: Record<Exclude<LiveNotice, 'none'>, string> = {
  reconnecting: LIVE_RECONNECTING,
  stopped: LIVE_STOPPED,
  offline: LIVE_OFFLINE,
};

/** Under the status line while live updates are not coming; once they stopped, with a Reconnect button. */
export function LiveUpdatesLine({ notice, onReconnect }: { notice: LiveNotice; onReconnect: () => void }) {
  if (notice === 'none') return null;
  return (
    <div className="muted" role="status" aria-label="Live updates" style={{ padding: '8px 20px' }}>
      <span>{NOTICE_TEXTS[notice]}</span>
      {notice === 'stopped' && (
        <>
          {' '}
          <button type="button" onClick={onReconnect}>
            Reconnect
          </button>
        </>
      )}
    </div>
  );
}
