// @vitest-environment jsdom
import { StrictMode } from 'react';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { WorkspaceShellProps } from '../workspace/WorkspaceShell';
import { fakeServer, json } from '../wire/testing/fakeServer';
import { SCREEN_FAILED_TEXT, ScreenErrorBoundary } from './ScreenErrorBoundary';
import { SessionRoot } from './SessionRoot';
import { testSessionServices, WithSessionServices } from './testing/sessionServices';

// A shell that fails while drawing for the user named "Broken", as a render error deep in it would.
function WorkspaceShell({ user }: WorkspaceShellProps) {
  if (user.display_name === 'Broken') throw new TypeError('keys is not iterable');
  return <p>signed in as {user.display_name}</p>;
}

function Throws(): never {
  throw new TypeError('x is not iterable');
}

beforeEach(() => {
  localStorage.clear();
  // React reports each caught render error on the console; the fallback is what is checked here.
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('ScreenErrorBoundary', () => {
  it('shows what it wraps while that draws', () => {
    render(
      <ScreenErrorBoundary>
        <p>the screen</p>
      </ScreenErrorBoundary>,
    );
    expect(screen.getByText('the screen')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows a plain sentence and a Reload button in place of a screen that throws', () => {
    const onReload = vi.fn();
    render(
      <StrictMode>
        <ScreenErrorBoundary onReload={onReload}>
          <Throws />
        </ScreenErrorBoundary>
      </StrictMode>,
    );
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe(`${SCREEN_FAILED_TEXT}Reload`);
    fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
    expect(onReload).toHaveBeenCalledTimes(1);
  });

  it('stands in for the signed-in screen when it throws while drawing', async () => {
    localStorage.setItem('velmio.token', 'kept');
    fakeServer({ 'GET /api/v1/me': json({ id: 'u1', email: 'a@example.com', display_name: 'Broken' }) });
    render(
      <StrictMode>
        <WithSessionServices services={testSessionServices(WorkspaceShell)}>
          <SessionRoot />
        </WithSessionServices>
      </StrictMode>,
    );
    expect((await screen.findByRole('alert')).textContent).toBe(`${SCREEN_FAILED_TEXT}Reload`);
    expect(document.body.textContent).not.toBe('');
  });
});
