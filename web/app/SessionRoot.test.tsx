// @vitest-environment jsdom
import { StrictMode } from 'react';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { WorkspaceShellProps } from '../workspace/WorkspaceShell';
import { SessionRoot, ssoTokenFromFragment } from './SessionRoot';
import { testSessionServices, WithSessionServices } from './testing/sessionServices';
import { fakeServer, json, offline, type Route, type SentRequest } from '../wire/testing/fakeServer';

// The real shell loads workspaces and keys; here only what the session root hands it matters.
function WorkspaceShell({ user, passphrase, onLogout }: WorkspaceShellProps) {
  return (
    <div>
      <p>signed in as {user.display_name}</p>
      <p>passphrase: {passphrase === undefined ? 'none' : passphrase}</p>
      <button onClick={onLogout}>Sign out</button>
    </div>
  );
}

const ann = { id: 'u1', email: 'ann@example.com', display_name: 'Ann' };

function start(address: string, routes: Record<string, Route>) {
  history.replaceState(null, '', address);
  const sent = fakeServer({ 'GET /api/v1/auth/sso/methods': json({ oidc: true, ldap: true }), ...routes });
  // As mounted on the page: strict mode runs every effect twice.
  render(
    <StrictMode>
      <WithSessionServices services={testSessionServices(WorkspaceShell)}>
        <SessionRoot />
      </WithSessionServices>
    </StrictMode>,
  );
  return sent;
}

const meCalls = (sent: SentRequest[]) => sent.filter((r) => r.url === '/api/v1/me');

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  history.replaceState(null, '', '/');
});

describe('ssoTokenFromFragment', () => {
  it.each([
    ['#sso_token=abc', 'abc'],
    ['#sso_token=a%20b', 'a b'],
    ['#state=x&sso_token=t%2B1&next=%2F', 't+1'],
    ['#a=1&xsso_token=tok', 'tok'],
    ['#sso_token=first&sso_token=second', 'first'],
    ['#sso_token=', null],
    ['#sso_token=&x=1', null],
    ['#sso_token=%E0%A4%A', null],
    ['#token=abc', null],
    ['', null],
  ])('%j gives %j', (hash, token) => {
    expect(ssoTokenFromFragment(hash)).toBe(token);
  });
});

describe('session start', () => {
  it('takes the token from the fragment, cleans the address and restores the user', async () => {
    localStorage.setItem('velmio.token', 'older');
    const before = history.length;
    const sent = start('/app/?q=1#state=s&sso_token=tok%20en&x=y', { 'GET /api/v1/me': json(ann) });
    await screen.findByText('signed in as Ann');
    expect(localStorage.getItem('velmio.token')).toBe('tok en');
    expect(location.pathname + location.search + location.hash).toBe('/app/');
    expect(history.length).toBe(before);
    expect(meCalls(sent).map((r) => r.headers.authorization)).toEqual(['Bearer tok en']);
    // Single sign-on brings no key passphrase.
    expect(screen.getByText('passphrase: none')).toBeDefined();
  });

  it('leaves a fragment with an empty token alone and shows the sign-in screen', async () => {
    const sent = start('/#sso_token=', {});
    await screen.findByRole('tablist');
    expect(location.hash).toBe('#sso_token=');
    expect(meCalls(sent)).toEqual([]);
  });

  it('restores a stored session after "Loading…"', async () => {
    localStorage.setItem('velmio.token', 'kept');
    start('/', { 'GET /api/v1/me': json(ann) });
    expect(screen.getByText('Loading…').className).toBe('center muted');
    await screen.findByText('signed in as Ann');
  });

  it.each([
    ['refuses the token', json({ message: 'session expired' }, 401, 'Unauthorized')],
    ['cannot be reached', offline],
    ['answers without a user', () => new Response(null, { status: 204 })],
  ])('removes the stored token when the server %s', async (_, me) => {
    localStorage.setItem('velmio.token', 'stale');
    localStorage.setItem('velmio.client_id', 'install-1');
    start('/', { 'GET /api/v1/me': me });
    expect(screen.getByText('Loading…')).toBeDefined();
    await screen.findByRole('tablist');
    expect(localStorage.getItem('velmio.token')).toBeNull();
    expect(localStorage.getItem('velmio.client_id')).toBe('install-1');
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('signing in and out', () => {
  it('hands the typed passphrase to the shell and forgets it on sign-out', async () => {
    const sent = start('/', { 'POST /api/v1/auth/login': json({ token: 'tok-1', user: ann }) });
    fireEvent.change(await screen.findByLabelText('Email'), { target: { value: 'ann@example.com' } });
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'secret123' } });
    fireEvent.change(screen.getByLabelText(/^Key passphrase/), { target: { value: ' pp ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    await screen.findByText('passphrase: pp');

    localStorage.setItem('velmio.identity.u1', '{"kept":true}');
    const methodRequests = () => sent.filter((r) => r.url === '/api/v1/auth/sso/methods').length;
    const asked = methodRequests();
    const clientId = localStorage.getItem('velmio.client_id');
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));

    // A fresh sign-in screen: empty fields, and the methods are asked for again.
    expect(((await screen.findByLabelText('Email')) as HTMLInputElement).value).toBe('');
    expect(localStorage.getItem('velmio.token')).toBeNull();
    expect(localStorage.getItem('velmio.identity.u1')).toBe('{"kept":true}');
    expect(localStorage.getItem('velmio.client_id')).toBe(clientId);
    await waitFor(() => expect(methodRequests()).toBeGreaterThan(asked));
    expect(meCalls(sent)).toEqual([]);
  });
});
