import { useEffect, useState, type ReactNode } from 'react';
import type { UpdateStatus } from './release';
import { useUpdateServices } from './updateServices';
import { UpdateBanner, UpdateRequiredScreen } from './UpdateScreens';

export { UpdateBanner, UpdateRequiredScreen } from './UpdateScreens';

/**
 * Wraps the whole application. A required update replaces it entirely, so everything under it
 * unmounts and starts afresh once the requirement is lifted; an available update adds a banner.
 */
export function UpdateGate({ children }: { children: ReactNode }) {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [dismissed, setDismissed] = useState(false);
  const { watchForUpdates } = useUpdateServices();

  useEffect(() => watchForUpdates(setStatus), [watchForUpdates]);

  if (status?.updateRequired) return <UpdateRequiredScreen status={status} />;
  return (
    <>
      {children}
      {status?.updateAvailable && !dismissed ? (
        <UpdateBanner status={status} onDismiss={() => setDismissed(true)} />
      ) : null}
    </>
  );
}
