// A line that says what failed, with a Retry button where trying again makes sense.

export interface FailureLineProps {
  /** The line; nothing is shown while it is null. */
  text: string | null;
  onRetry?: () => void;
  className?: string;
}

export function FailureLine({ text, onRetry, className = 'error failure-line' }: FailureLineProps) {
  if (text === null) return null;
  return (
    <div className={className} role="alert">
      {text}
      {onRetry && (
        <button type="button" onClick={onRetry}>
          Retry
        </button>
      )}
    </div>
  );
}
