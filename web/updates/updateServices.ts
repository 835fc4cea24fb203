// What the update gate and its screens ask of the rest of the page, as one object read from
// context: the watch for new releases and builds, and applying an update. The page hands in its
// own at its root; a test hands in its own.
import { createContext, useContext } from 'react';
import type { UpdateStatus } from './release';

export interface UpdateServices {
  /** Starts watching for updates, reporting each status found; answers the function that stops it. */
  watchForUpdates(onStatus: (status: UpdateStatus) => void): () => void;
  /** Refreshes the offline copy and reloads the page. */
  applyUpdate(): Promise<void>;
}

export const UpdateServicesContext = createContext<UpdateServices | null>(null);

export function useUpdateServices(): UpdateServices {
  const services = useContext(UpdateServicesContext);
  if (services === null) throw new Error('the update screens are shown without their services');
  return services;
}
