// The session screens' services for tests: the page's own server operations (which the fake
// server of wire/testing answers), a navigation that only records where it was sent, and the
// signed-in screen the test hands in; beside them the shell's services, whose identity set-up the
// session root watches.
import type { ReactNode } from 'react';
import { vi } from 'vitest';
import { ShellServicesContext, type ShellServices } from '../../workspace/shellServices';
import { fakeShellServices } from '../../workspace/testing/shellServices';
import { pageSessionServices } from '../pageServices';
import { SessionServicesContext, type SessionScreens, type SessionServices } from '../sessionServices';

export type TestSessionServices = SessionServices & { navigateTo: ReturnType<typeof vi.fn<(url: string) => void>> };

const noShell: SessionScreens['WorkspaceShell'] = () => null;

export function testSessionServices(
  WorkspaceShell: SessionScreens['WorkspaceShell'] = noShell,
  overrides: Partial<SessionServices> = {},
): TestSessionServices {
  return {
    ...pageSessionServices,
    ...overrides,
    navigateTo: vi.fn<(url: string) => void>(),
    screens: { WorkspaceShell },
  };
}

export function WithSessionServices({
  services,
  shell = fakeShellServices(),
  children,
}: {
  services: SessionServices;
  shell?: ShellServices;
  children: ReactNode;
}) {
  return (
    <SessionServicesContext.Provider value={services}>
      <ShellServicesContext.Provider value={shell}>{children}</ShellServicesContext.Provider>
    </SessionServicesContext.Provider>
  );
}
