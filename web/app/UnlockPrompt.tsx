// Asks for the key passphrase when this device's stored keys are locked and the session has none
// that opens them: after a reload or single sign-on, or a wrong one typed at sign-in.
import { useState, type FormEvent } from 'react';
import { keyPassphrase, type LockPrompt } from './identitySetUp';

export const KEYS_LOCKED_TEXT = 'Your keys are locked. Enter your key passphrase to unlock them.';
export const WRONG_PASSPHRASE_TEXT = 'That passphrase does not unlock your keys.';

export interface UnlockPromptProps {
  prompt: Exclude<LockPrompt, null>;
  /** Called with the trimmed passphrase, as the sign-in form hands it on. */
  onUnlock: (passphrase: string) => void;
}

export function UnlockPrompt({ prompt, onUnlock }: UnlockPromptProps) {
  const [typed, setTyped] = useState('');
  const unlocking = prompt === 'unlocking';

  function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    const given = keyPassphrase(typed);
    if (given === undefined) return;
    setTyped('');
    onUnlock(given);
  }

  return (
    <form className="pad auth" aria-label="Unlock your keys" onSubmit={submit}>
      <p>{KEYS_LOCKED_TEXT}</p>
      <label>
        Key passphrase
        <input type="password" required value={typed} onChange={(e) => setTyped(e.target.value)} />
      </label>
      {prompt === 'wrong' && (
        <div className="error" role="alert">
          {WRONG_PASSPHRASE_TEXT}
        </div>
      )}
      <button type="submit" className="primary" disabled={unlocking}>
        {unlocking ? 'Unlocking…' : 'Unlock'}
      </button>
    </form>
  );
}
