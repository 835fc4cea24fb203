import { UpdateGate } from '../updates/UpdateGate';
import { UpdateServicesContext } from '../updates/updateServices';
import { pageSessionServices, pageUpdateServices } from './pageServices';
import { SessionServicesContext } from './sessionServices';
import { SessionRoot } from './SessionRoot';

/** The page: every screen's services handed in here, at the root, and the screens under them. */
export function App() {
  return (
    <UpdateServicesContext.Provider value={pageUpdateServices}>
      <SessionServicesContext.Provider value={pageSessionServices}>
        <UpdateGate>
          <SessionRoot />
        </UpdateGate>
      </SessionServicesContext.Provider>
    </UpdateServicesContext.Provider>
  );
}
