import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
import {
  CAPABILITIES_REFRESH_MS,
  fetchCapabilities,
  hasFeature,
  type Capabilities,
  type FeatureName,
} from './capabilities';

/** The feature switches last stored by the enclosing provider; null until the first answer. */
export const CapabilitiesContext = createContext<Capabilities | null>(null);

/**
 * Fetches the switches for the selected workspace at once and every 10 minutes. Answers for a
 * workspace that is no longer selected are dropped; the previous workspace's switches stay in
 * force until the new workspace's first answer arrives.
 */
export function CapabilitiesProvider({ workspaceId, children }: { workspaceId?: string | null; children?: ReactNode }) {
  const [caps, setCaps] = useState<Capabilities | null>(null);

  useEffect(() => {
    let live = true;
    const refresh = () => {
      fetchCapabilities(workspaceId).then(
        (next) => {
          if (live) setCaps(next);
        },
        // Local storage failed: keep the record we have; the next tick asks again.
        () => {},
      );
    };
    refresh();
    const timer = setInterval(refresh, CAPABILITIES_REFRESH_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [workspaceId]);

  return <CapabilitiesContext.Provider value={caps}>{children}</CapabilitiesContext.Provider>;
}

/** Whether a feature is on for the enclosing provider; always false outside one. */
export function useFeature(name: FeatureName): boolean {
  return hasFeature(useContext(CapabilitiesContext), name);
}
