import type { ChangeEvent } from 'react';
import { EXPIRY_CHOICES } from './channelRules';

export interface ComposerProps {
  text: string;
  onText: (text: string) => void;
  /** The timer choice: seconds as text, "" for none. */
  expiry: string;
  onExpiry: (expiry: string) => void;
  placeholder: string;
  keyReady: boolean;
  /** A send is on its way: Send (and Enter) does nothing until it is done. */
  sending: boolean;
  /** Shows the attach control. */
  fileSharing: boolean;
  onFile: (file: File) => void;
  onSend: () => void;
}

/** The message form: attach control, text, timer and Send; Enter in the text sends too. */
export function Composer(props: ComposerProps) {
  const { text, onText, expiry, onExpiry, placeholder, keyReady, sending, fileSharing, onFile, onSend } = props;

  function onFileChosen(event: ChangeEvent<HTMLInputElement>) {
    const file = event.target.files?.[0];
    if (file) onFile(file);
    // Emptied, so the same file can be chosen again.
    event.target.value = '';
  }

  return (
    <form
      className="composer"
      onSubmit={(e) => {
        e.preventDefault();
        onSend();
      }}
    >
      {fileSharing && (
        <label className="attach" title="attach encrypted file">
          📎
          <input type="file" hidden disabled={!keyReady} onChange={onFileChosen} />
        </label>
      )}
      <input
        aria-label="Message text"
        dir="auto"
        value={text}
        disabled={!keyReady}
        placeholder={placeholder}
        onChange={(e) => onText(e.target.value)}
      />
      <select aria-label="Expiration" value={expiry} onChange={(e) => onExpiry(e.target.value)}>
        {EXPIRY_CHOICES.map(([value, label]) => (
          <option key={value} value={value}>
            {label}
          </option>
        ))}
      </select>
      <button type="submit" className="primary" disabled={!keyReady || sending}>
        Send
      </button>
    </form>
  );
}
