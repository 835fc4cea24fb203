import { useState } from 'react';
import type { UpdateStatus } from './release';
import { useUpdateServices } from './updateServices';

function useUpdating(): [boolean, () => void] {
  const { applyUpdate } = useUpdateServices();
  const [updating, setUpdating] = useState(false);
  const start = () => {
    // Stays set: applyUpdate always ends in a reload.
    setUpdating(true);
    void applyUpdate();
  };
  return [updating, start];
}

/** Blocks the whole window; it has no way out but updating. */
export function UpdateRequiredScreen({ status }: { status: UpdateStatus }) {
  const [updating, start] = useUpdating();
  return (
    <div className="update-gate" role="alertdialog" aria-modal="true" aria-label="Update required">
      <div className="update-card">
        <h2>Update required</h2>
        <p>
          {'A newer version of Velmio is required to continue. Your version '}
          <code>{status.current}</code>
          {' is no longer supported'}
          {status.latest ? (
            <>
              {' (latest '}
              <code>{status.latest}</code>
              {')'}
            </>
          ) : null}
          {'.'}
        </p>
        {status.notes ? <p className="update-notes">{status.notes}</p> : null}
        <button className="btn-update" disabled={updating} onClick={start}>
          {updating ? 'Updating…' : 'Update now'}
        </button>
      </div>
    </div>
  );
}

export function UpdateBanner({ status, onDismiss }: { status: UpdateStatus; onDismiss: () => void }) {
  const [updating, start] = useUpdating();
  return (
    <div className="update-banner" role="status">
      <span>
        {'Update available'}
        {status.latest ? (
          <>
            {' — version '}
            <strong>{status.latest}</strong>
          </>
        ) : null}
        {'.'}
      </span>
      <div className="update-banner-actions">
        <button className="btn-update sm" disabled={updating} onClick={start}>
          {updating ? 'Updating…' : 'Reload'}
        </button>
        <button className="btn-link" aria-label="Dismiss" onClick={onDismiss}>
          Later
        </button>
      </div>
    </div>
  );
}
