// The session screens' services for tests: the page's own server operations (which the fake
// server of wire/testing answers), a navigation that only records where it was sent, the
// signed-in screen the test hands in, and the signed-in screens' services the test hands in (the
// same for every session, unless it says otherwise).
import type { ReactNode } from 'react';
import { vi } from 'vitest';
import type { ShellServices } from '../../workspace/shellServices';
import { fakeShellServices } from '../../workspace/testing/shellServices';
import { fakeChannelServices } from '../../workspace/testing/channelFixtures';
import { pageSessionServices } from '../pageServices';
import { SessionServicesContext, type SessionScreens, type SessionServices } from '../sessionServices';

export type TestSessionServices = SessionServices & { navigateTo: ReturnType<typeof vi.fn<(url: string) => void>> };

const noShell: SessionScreens['WorkspaceShell'] = () => null;

/** Quick tries, so a test sees a start tried again without waiting for it. */
export const QUICK_START_RETRIES = { firstMs: 5, quickTries: 2, cappedMs: 20 };

export function testSessionServices(
  WorkspaceShell: SessionScreens['WorkspaceShell'] = noShell,
  overrides: Partial<SessionServices> = {},
  shell: ShellServices = fakeShellServices(),
  channel = fakeChannelServices(new Uint8Array(32)),
): TestSessionServices {
  return {
    ...pageSessionServices,
    signedIn: () => ({ shell, channel }),
    settings: { ...pageSessionServices.settings, startRetryWaits: QUICK_START_RETRIES },
    ...overrides,
    navigateTo: vi.fn<(url: string) => void>(),
    screens: { WorkspaceShell },
  };
}

export function WithSessionServices({ services, children }: { services: SessionServices; children: ReactNode }) {
  return <SessionServicesContext.Provider value={services}>{children}</SessionServicesContext.Provider>;
}
