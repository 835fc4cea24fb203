// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../wire/api';
import { SignInScreen } from './SignInScreen';
import { takeSingleSignOnMark } from './singleSignOn';
import { testSessionServices, WithSessionServices, type TestSessionServices } from './testing/sessionServices';
import { fakeServer, json, offline, type Route } from '../wire/testing/fakeServer';

const ann = { id: 'u1', email: 'ann@example.com', display_name: 'Ann' };
const noMethods = json({ oidc: false, ldap: false });

// Resolves once the screen has handled its request for the sign-on methods.
let methodsHandled: Promise<unknown>;
let services: TestSessionServices;

async function show(routes: Record<string, Route> = {}) {
  const sent = fakeServer({ 'GET /api/v1/auth/sso/methods': noMethods, ...routes });
  services = testSessionServices(undefined, {
    ssoMethods: () => {
      const answer = api.ssoMethods();
      methodsHandled = answer.catch(() => undefined);
      return answer;
    },
  });
  const onAuthed = vi.fn();
  const view = render(
    <WithSessionServices services={services}>
      <SignInScreen onAuthed={onAuthed} />
    </WithSessionServices>,
  );
  await act(() => methodsHandled);
  return { sent, onAuthed, view };
}

const field = (label: RegExp | string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: RegExp | string, value: string) => fireEvent.change(field(label), { target: { value } });
const submitButton = () => screen.getByRole('button', { name: /^(Sign in|Create account)$/ });
const tab = (name: string) => screen.getByRole('tab', { name });

function fillLogin(password = 'secret123') {
  type('Email', 'ann@example.com');
  type('Password', password);
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('SignInScreen layout', () => {
  it('is not shown without its services', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<SignInScreen onAuthed={() => {}} />)).toThrow(
      'the session screens are shown without their services',
    );
  });

  it('shows the card in sign-in mode with every text of the form', async () => {
    const { view } = await show();
    const form = view.container.querySelector('div.center > form.card.auth')!;
    expect(form).not.toBeNull();
    const logo = within(form as HTMLElement).getByAltText('Velmio logo');
    expect(logo).toHaveProperty('className', 'logo');
    expect(logo.getAttribute('src')).toBe('/logo.svg');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Velmio™');
    expect(form.querySelector('h1.brand > sup.tm')?.textContent).toBe('™');
    expect(form.querySelector('p.tagline')?.textContent).not.toBe('');
    expect(screen.getByRole('tablist').className).toBe('tabs');
    expect(tab('Sign in').className).toBe('active');
    expect(tab('Sign in').getAttribute('aria-selected')).toBe('true');
    expect(tab('Register').getAttribute('aria-selected')).toBe('false');
    expect(screen.queryByLabelText('Display name')).toBeNull();
    expect(field('Email')).toMatchObject({ type: 'email', required: true });
    expect(field('Password')).toMatchObject({ type: 'password', required: true, minLength: 8 });
    const passphrase = field(/^Key passphrase/);
    expect(passphrase).toMatchObject({ type: 'password', required: false, placeholder: 'Optional' });
    expect(passphrase.closest('label')?.querySelector('span.muted.small')?.textContent).toBe(
      '(optional, encrypts your device keys at rest)',
    );
    expect(submitButton()).toMatchObject({ type: 'submit', className: 'primary', textContent: 'Sign in' });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('switches to registration keeping the typed values and the error', async () => {
    await show({ 'POST /api/v1/auth/login': json({ message: 'bad credentials' }, 401) });
    fillLogin();
    fireEvent.click(submitButton());
    await screen.findByText('bad credentials');
    fireEvent.click(tab('Register'));
    expect(tab('Register').className).toBe('active');
    expect(tab('Register').getAttribute('aria-selected')).toBe('true');
    expect(tab('Sign in').getAttribute('aria-selected')).toBe('false');
    expect(tab('Sign in').className).toBe('');
    expect(field('Display name')).toMatchObject({ type: 'text', required: true });
    expect(submitButton().textContent).toBe('Create account');
    expect(field('Email').value).toBe('ann@example.com');
    expect(screen.getByRole('alert').textContent).toBe('bad credentials');
  });

  it('hides the logo when it fails to load', async () => {
    await show();
    const logo = screen.getByAltText('Velmio logo');
    fireEvent.error(logo);
    expect(logo.style.display).toBe('none');
  });
});

describe('password sign-in and registration', () => {
  it.each([
    ['no passphrase', '', undefined],
    ['blanks only', '   ', undefined],
    ['blanks around it', '  open sesame \t', 'open sesame'],
  ])('signs in and hands on the passphrase (%s)', async (_, passphrase, handed) => {
    const { sent, onAuthed } = await show({ 'POST /api/v1/auth/login': json({ token: 'tok-1', user: ann }) });
    fillLogin();
    type(/^Key passphrase/, passphrase);
    fireEvent.click(submitButton());
    await waitFor(() => expect(onAuthed).toHaveBeenCalledWith(ann, handed, 'tok-1'));
    expect(localStorage.getItem('velmio.token')).toBe('tok-1');
    const login = sent.find((r) => r.url === '/api/v1/auth/login')!;
    expect(login.body).toEqual({ email: 'ann@example.com', password: 'secret123' });
    // The passphrase never leaves the device, and the answer's user is used without asking /me.
    expect(JSON.stringify(sent)).not.toContain('sesame');
    expect(sent.some((r) => r.url === '/api/v1/me')).toBe(false);
  });

  it('registers with the values as typed', async () => {
    const { sent, onAuthed } = await show({ 'POST /api/v1/auth/register': json({ token: 'tok-2', user: ann }) });
    fireEvent.click(tab('Register'));
    type('Display name', ' Ann ');
    type('Email', 'ann@example.com');
    type('Password', ' spaced pw ');
    fireEvent.click(submitButton());
    await waitFor(() => expect(onAuthed).toHaveBeenCalledWith(ann, undefined, 'tok-2'));
    expect(sent.find((r) => r.url === '/api/v1/auth/register')?.body).toEqual({
      email: 'ann@example.com',
      display_name: ' Ann ',
      password: ' spaced pw ',
    });
    expect(localStorage.getItem('velmio.token')).toBe('tok-2');
  });

  it.each([
    [
      'the server message',
      json({ message: 'invalid email or password' }, 401, 'Unauthorized'),
      'invalid email or password',
    ],
    ['the status text without a message', json({}, 401, 'Unauthorized'), 'Unauthorized'],
    ['"failed" without either', json({ message: '' }, 500, ''), 'failed'],
    ['the platform text when offline', offline, 'Failed to fetch'],
  ])('shows %s on failure and keeps the stored token and fields', async (_, route, text) => {
    localStorage.setItem('velmio.token', 'earlier');
    const { onAuthed } = await show({ 'POST /api/v1/auth/login': route });
    fillLogin();
    fireEvent.click(submitButton());
    const alert = await screen.findByRole('alert');
    expect(alert).toMatchObject({ className: 'error', textContent: text });
    expect(localStorage.getItem('velmio.token')).toBe('earlier');
    expect(field('Email').value).toBe('ann@example.com');
    expect(onAuthed).not.toHaveBeenCalled();
  });

  it('clears the error when the form is sent again', async () => {
    let answer: Route = json({ message: 'nope' }, 401);
    const { onAuthed } = await show({ 'POST /api/v1/auth/login': () => answer() });
    fillLogin();
    fireEvent.click(submitButton());
    await screen.findByRole('alert');
    answer = () => new Promise(() => undefined);
    fireEvent.click(submitButton());
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    expect(onAuthed).not.toHaveBeenCalled();
  });
});

// The length rule only applies to typed text, so it is checked in the browser tests.
describe('form validation', () => {
  it.each([
    ['an empty display name when registering', 'register', '', 'ann@example.com', 'secret123'],
    ['an address that is not an e-mail address', 'login', '', 'ann', 'secret123'],
  ])('sends nothing for %s', async (_, mode, displayName, email, password) => {
    const { sent, view } = await show();
    if (mode === 'register') fireEvent.click(tab('Register'));
    if (mode === 'register') type('Display name', displayName);
    type('Email', email);
    type('Password', password);
    (view.container.querySelector('form') as HTMLFormElement).requestSubmit();
    expect(sent.map((r) => r.url)).toEqual(['/api/v1/auth/sso/methods']);
  });
});

describe('single sign-on row', () => {
  it.each([
    ['neither method', json({ oidc: false, ldap: false }), null],
    ['a failed request', json({ message: 'down' }, 500), null],
    ['an answer that is not an object', json(null), null],
    ['missing fields', json({}), null],
    ['LDAP only', json({ ldap: true }), ['Sign in with LDAP']],
    ['both methods', json({ oidc: true, ldap: true }), ['Sign in with SSO', 'Sign in with LDAP']],
    ['SSO only', json({ oidc: true, ldap: false }), ['Sign in with SSO']],
  ])('with %s', async (_, methods, buttons) => {
    const { view } = await show({ 'GET /api/v1/auth/sso/methods': methods });
    const row = () => view.container.querySelector('.sso-row');
    if (buttons === null) {
      expect(row()).toBeNull();
      return;
    }
    const shown = Array.from(row()!.querySelectorAll('button'));
    expect(shown.map((b) => b.textContent)).toEqual(buttons);
    shown.forEach((b) => expect(b).toMatchObject({ type: 'button', className: '' }));
  });

  it('navigates the whole window to the sign-on address, marking this tab as the one that asked', async () => {
    await show({ 'GET /api/v1/auth/sso/methods': json({ oidc: true, ldap: false }) });
    expect(takeSingleSignOnMark()).toBeNull();
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in with SSO' }));
    expect(services.navigateTo).toHaveBeenCalledWith('/api/v1/auth/oidc/login');
    expect(takeSingleSignOnMark()).toBeGreaterThanOrEqual(0);
  });
});

describe('LDAP sign-in', () => {
  const ldapRoutes = { 'GET /api/v1/auth/sso/methods': json({ oidc: false, ldap: true }) };

  async function openLdap() {
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in with LDAP' }));
  }

  it('opens and closes the box', async () => {
    const { view } = await show(ldapRoutes);
    await openLdap();
    const box = view.container.querySelector('.ldap-box') as HTMLElement;
    expect(within(box).getByLabelText('LDAP username')).toMatchObject({ type: 'text', required: false });
    expect(within(box).getByRole('button', { name: 'LDAP sign in' })).toMatchObject({
      type: 'button',
      className: 'primary',
    });
    expect(box.querySelector('.muted.small')?.textContent).toBe('Uses the Password field above.');
    fireEvent.click(screen.getByRole('button', { name: 'Hide LDAP' }));
    expect(view.container.querySelector('.ldap-box')).toBeNull();
    expect(screen.getByRole('button', { name: 'Sign in with LDAP' })).toBeDefined();
  });

  it('signs in without form validation, then asks who the user is', async () => {
    const { sent, onAuthed } = await show({
      ...ldapRoutes,
      'POST /api/v1/auth/ldap/login': json({ token: 'ldap-tok' }),
      'GET /api/v1/me': json(ann),
    });
    await openLdap();
    type('LDAP username', 'ann');
    type('Password', 'short');
    type(/^Key passphrase/, ' pp ');
    fireEvent.click(screen.getByRole('button', { name: 'LDAP sign in' }));
    await waitFor(() => expect(onAuthed).toHaveBeenCalledWith(ann, 'pp', 'ldap-tok'));
    expect(sent.find((r) => r.url === '/api/v1/auth/ldap/login')?.body).toEqual({ username: 'ann', password: 'short' });
    expect(sent.find((r) => r.url === '/api/v1/me')?.headers.authorization).toBe('Bearer ldap-tok');
    expect(localStorage.getItem('velmio.token')).toBe('ldap-tok');
  });

  it.each([
    [
      'a refused sign-in shows the server message',
      json({ message: 'no such user' }, 401),
      json(ann),
      'no such user',
      null,
    ],
    [
      'a refusal without text shows the fixed text',
      json({ message: '' }, 401, ''),
      json(ann),
      'LDAP sign-in failed',
      null,
    ],
    [
      'a failed /me keeps the new token',
      json({ token: 'ldap-tok' }),
      json({}, 503, 'Service Unavailable'),
      'Service Unavailable',
      'ldap-tok',
    ],
  ])('%s', async (_, login, me, text, token) => {
    const { onAuthed } = await show({ ...ldapRoutes, 'POST /api/v1/auth/ldap/login': login, 'GET /api/v1/me': me });
    await openLdap();
    fireEvent.click(screen.getByRole('button', { name: 'LDAP sign in' }));
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect(localStorage.getItem('velmio.token')).toBe(token);
    expect(onAuthed).not.toHaveBeenCalled();
  });
});
