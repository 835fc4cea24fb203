import { UpdateGate } from '../updates/UpdateGate';
import { UpdateServicesContext } from '../updates/updateServices';
import { ChannelServicesContext } from '../workspace/channelServices';
import { ShellServicesContext } from '../workspace/shellServices';
import { pageChannelServices } from './pageChannelServices';
import { pageSessionServices, pageUpdateServices } from './pageServices';
import { pageShellServices } from './pageShellServices';
import { SessionServicesContext } from './sessionServices';
import { SessionRoot } from './SessionRoot';

/** The page: every screen's services handed in here, at the root, and the screens under them. */
export function App() {
  return (
    <UpdateServicesContext.Provider value={pageUpdateServices}>
      <SessionServicesContext.Provider value={pageSessionServices}>
        <ShellServicesContext.Provider value={pageShellServices}>
          <ChannelServicesContext.Provider value={pageChannelServices}>
            <UpdateGate>
              <SessionRoot />
            </UpdateGate>
          </ChannelServicesContext.Provider>
        </ShellServicesContext.Provider>
      </SessionServicesContext.Provider>
    </UpdateServicesContext.Provider>
  );
}
