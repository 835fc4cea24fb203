// @vitest-environment jsdom
import { StrictMode, useContext, useEffect, useState } from 'react';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PassphraseRequiredError, WrongPassphraseError, type DeviceIdentity } from '../crypto/identity';
import { useShellServices } from '../workspace/shellServices';
import { fakeShellServices } from '../workspace/testing/shellServices';
import { deferred } from '../workspace/testing/pending';
import type { WorkspaceShellProps } from '../workspace/WorkspaceShell';
import { SessionRoot, START_UNREACHABLE_TEXT } from './SessionRoot';
import { markSingleSignOnStarted } from './singleSignOn';
import { testSessionServices, WithSessionServices } from './testing/sessionServices';
import { KEYS_LOCKED_TEXT, WRONG_PASSPHRASE_TEXT } from './UnlockPrompt';
import { fakeServer, json, offline, type Route, type SentRequest } from '../wire/testing/fakeServer';
import { RequestFailedError } from '../wire/request';
import { ChannelServicesContext } from '../workspace/channelServices';
import { fakeChannelServices } from '../workspace/testing/channelFixtures';
import { useComposerDraft } from '../workspace/composerDrafts';
import type { PageSession } from '../wire/session';
import type { SessionServices } from './sessionServices';
import { SESSION_ENDED_TEXT } from './SignInScreen';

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

function start(
  address: string,
  routes: Record<string, Route>,
  shell = WorkspaceShell,
  shellServices = fakeShellServices(),
  overrides: Partial<SessionServices> = {},
) {
  history.replaceState(null, '', address);
  const sent = fakeServer({ 'GET /api/v1/auth/sso/methods': json({ oidc: true, ldap: true }), ...routes });
  // As mounted on the page: strict mode runs every effect twice.
  render(
    <StrictMode>
      <WithSessionServices services={testSessionServices(shell, overrides, shellServices)}>
        <SessionRoot />
      </WithSessionServices>
    </StrictMode>,
  );
  return sent;
}

const meCalls = (sent: SentRequest[]) => sent.filter((r) => r.url === '/api/v1/me');

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  history.replaceState(null, '', '/');
});

const dropped = () => Promise.reject(new DOMException('The user aborted a request.', 'AbortError'));

/** /me answers `first` once; every later ask waits until the test lets it answer Ann. */
function meAfter(first: Route) {
  let asked = 0;
  const gate = deferred<void>();
  return {
    route: () => (++asked === 1 ? first() : gate.promise.then(json(ann))),
    answer: () => act(async () => gate.resolve()),
    asked: () => asked,
  };
}

describe('session start', () => {
  it('restores a stored session after "Loading…"', async () => {
    localStorage.setItem('velmio.token', 'kept');
    start('/', { 'GET /api/v1/me': json(ann) });
    expect(screen.getByText('Loading…').className).toBe('center muted');
    await screen.findByText('signed in as Ann');
  });

  // Only the server's refusal ends a session; any other failed start keeps it and is tried again.
  it.each<[string, 'removed' | 'kept', Route]>([
    ['the server refuses the session (401)', 'removed', json({ message: 'Session expired or invalid' }, 401)],
    ['there is no network', 'kept', offline],
    ['the server fails (503)', 'kept', json({ message: 'down for maintenance' }, 503, 'Service Unavailable')],
    ['the request is cut short as the page unloads', 'kept', dropped],
    ['the answer holds no user', 'kept', () => new Response(null, { status: 204 })],
  ])('a start where %s: the token is %s', async (_, outcome, first) => {
    localStorage.setItem('velmio.token', 'stored');
    localStorage.setItem('velmio.client_id', 'install-1');
    const me = meAfter(first);
    start('/', { 'GET /api/v1/me': me.route });
    expect(screen.getByText('Loading…')).toBeDefined();
    if (outcome === 'removed') {
      expect((await screen.findByRole('status')).textContent).toBe(SESSION_ENDED_TEXT);
      expect(screen.getByRole('tablist')).toBeDefined();
      expect(localStorage.getItem('velmio.token')).toBeNull();
      expect(localStorage.getItem('velmio.client_id')).toBe('install-1');
      expect(me.asked()).toBe(1);
      return;
    }
    await screen.findByText(START_UNREACHABLE_TEXT);
    expect(within(screen.getByRole('alert')).getByRole('button', { name: 'Retry' })).toBeDefined();
    expect(screen.queryByRole('tablist')).toBeNull();
    expect(localStorage.getItem('velmio.token')).toBe('stored');
    // It asks again by itself, and signs the user in once the server answers.
    await waitFor(() => expect(me.asked()).toBe(2));
    expect(screen.getByText(START_UNREACHABLE_TEXT)).toBeDefined();
    await me.answer();
    await screen.findByText('signed in as Ann');
    expect(localStorage.getItem('velmio.token')).toBe('stored');
  });

  it.each<[string, () => void]>([
    ['Retry is pressed', () => fireEvent.click(screen.getByRole('button', { name: 'Retry' }))],
    ['the browser is back online', () => act(() => void window.dispatchEvent(new Event('online')))],
  ])('asks again at once when %s', async (_, now) => {
    localStorage.setItem('velmio.token', 'kept');
    let asked = 0;
    const waitsLong = {
      startRetryWaits: { firstMs: 3_600_000, quickTries: 1, cappedMs: 3_600_000 },
      singleSignOnMs: 1,
    };
    start('/', { 'GET /api/v1/me': () => (++asked === 1 ? offline() : json(ann)()) }, WorkspaceShell, undefined, {
      settings: waitsLong,
    });
    await screen.findByText(START_UNREACHABLE_TEXT);
    now();
    await screen.findByText('signed in as Ann');
    expect(asked).toBe(2);
  });

  it('leaves its session when it goes away (the update gate took the screen), and starts again by the same rules', async () => {
    localStorage.setItem('velmio.token', 'kept');
    const sessions: PageSession[] = [];
    const services = testSessionServices(WorkspaceShell, {
      signedIn: (session) => {
        if (!sessions.includes(session)) sessions.push(session);
        return { shell: fakeShellServices(), channel: fakeChannelServices(new Uint8Array(32)) };
      },
    });
    const root = () => (
      <StrictMode>
        <WithSessionServices services={services}>
          <SessionRoot />
        </WithSessionServices>
      </StrictMode>
    );
    let answer: Route = json(ann);
    fakeServer({ 'GET /api/v1/me': () => answer() });
    const first = render(root());
    await screen.findByText('signed in as Ann');
    first.unmount();
    await act(async () => {});
    expect(sessions.map((session) => session.left)).toEqual([true]);

    answer = json({ message: 'down' }, 503);
    render(root());
    await screen.findByText(START_UNREACHABLE_TEXT);
    expect(localStorage.getItem('velmio.token')).toBe('kept');
  });

  it('leaves a fragment with an empty token alone and shows the sign-in screen', async () => {
    const sent = start('/#sso_token=', {});
    await screen.findByRole('tablist');
    expect(location.hash).toBe('#sso_token=');
    expect(meCalls(sent)).toEqual([]);
  });

  // A link with a token in it can come from anyone: only this tab's own single sign-on hands one in.
  it.each<[string, boolean, string | null, string | null]>([
    ['taken after this tab started single sign-on', true, null, 'tok en'],
    ['ignored unless this tab started single sign-on', false, null, null],
    ['ignored over a session held, though this tab started single sign-on', true, 'kept', 'kept'],
    ['ignored over a session held', false, 'kept', 'kept'],
  ])('drops a token from the address: %s', async (_, marked, held, restored) => {
    if (marked) markSingleSignOnStarted();
    if (held !== null) localStorage.setItem('velmio.token', held);
    const before = history.length;
    const sent = start('/app/?q=1#state=s&sso_token=tok%20en&x=y', { 'GET /api/v1/me': json(ann) });
    if (restored === null) await screen.findByRole('tablist');
    else await screen.findByText('signed in as Ann');
    expect(location.pathname + location.search + location.hash).toBe('/app/');
    expect(history.length).toBe(before);
    expect(localStorage.getItem('velmio.token')).toBe(restored);
    expect(meCalls(sent).map((r) => r.headers.authorization)).toEqual(restored === null ? [] : [`Bearer ${restored}`]);
    // Single sign-on brings no key passphrase.
    if (restored !== null) expect(screen.getByText('passphrase: none')).toBeDefined();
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

// Stands in for the shell's identity part: sets this device's identity up as the shell does (again
// whenever the passphrase changes), and shows the prompt it is handed under its top bar.
function IdentityShell({ user, passphrase, onLogout, identityPrompt }: WorkspaceShellProps) {
  const { setUpIdentity } = useShellServices();
  const [identity, setIdentity] = useState('none');
  useEffect(() => {
    setUpIdentity(user.id, passphrase).then(
      (set) => setIdentity(set.encrypted ? 'unlocked' : 'open'),
      () => setIdentity('failed'),
    );
  }, [setUpIdentity, user.id, passphrase]);
  return (
    <div>
      <button onClick={onLogout}>Sign out</button>
      {identityPrompt}
      <p>identity: {identity}</p>
    </div>
  );
}

describe('locked device keys', () => {
  const UNLOCKED = { userId: 'u1', encrypted: true } as DeviceIdentity;

  // Every set-up waits until the test settles it; the stored keys open with "right" only.
  function lockedKeys() {
    const services = fakeShellServices();
    const setUps: { passphrase: string | undefined; settle: () => void }[] = [];
    services.setUpIdentity.mockImplementation((_, passphrase) => {
      const answer = deferred<DeviceIdentity>();
      setUps.push({
        passphrase,
        settle: () => {
          if (passphrase === 'right') answer.resolve(UNLOCKED);
          else answer.reject(passphrase === undefined ? new PassphraseRequiredError() : new WrongPassphraseError());
        },
      });
      return answer.promise;
    });
    const settleAll = () => act(async () => setUps.forEach((setUp) => setUp.settle()));
    return { services, setUps, settleAll };
  }

  const prompt = () => screen.getByRole('form', { name: 'Unlock your keys' });
  const unlockWith = (typed: string) => {
    fireEvent.change(within(prompt()).getByLabelText('Key passphrase'), { target: { value: typed } });
    fireEvent.submit(prompt());
  };
  const unlockButton = () => within(prompt()).getByRole('button') as HTMLButtonElement;

  it('asks for the passphrase after a restored session, says when one is refused and opens with the right one', async () => {
    localStorage.setItem('velmio.token', 'kept');
    const { services, setUps, settleAll } = lockedKeys();
    start('/', { 'GET /api/v1/me': json(ann) }, IdentityShell, services);
    await waitFor(() => expect(setUps.length).toBeGreaterThan(0));
    expect(screen.queryByRole('form', { name: 'Unlock your keys' })).toBeNull();
    await settleAll();

    expect(prompt().textContent).toContain(KEYS_LOCKED_TEXT);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(unlockButton()).toMatchObject({ textContent: 'Unlock', disabled: false });

    // Typed as on the sign-in form: trimmed.
    unlockWith('  bad ');
    await waitFor(() => expect(setUps.at(-1)?.passphrase).toBe('bad'));
    expect(unlockButton()).toMatchObject({ textContent: 'Unlocking…', disabled: true });
    await settleAll();
    expect(screen.getByRole('alert').textContent).toBe(WRONG_PASSPHRASE_TEXT);
    expect(prompt().textContent).toContain(KEYS_LOCKED_TEXT);
    expect(unlockButton()).toMatchObject({ textContent: 'Unlock', disabled: false });
    expect((within(prompt()).getByLabelText('Key passphrase') as HTMLInputElement).value).toBe('');

    // The same refused passphrase again is refused again, without another try; blanks are no passphrase.
    const tries = setUps.length;
    unlockWith('bad');
    unlockWith('   ');
    expect(screen.getByRole('alert').textContent).toBe(WRONG_PASSPHRASE_TEXT);
    expect(setUps).toHaveLength(tries);

    unlockWith('right');
    await waitFor(() => expect(unlockButton().textContent).toBe('Unlocking…'));
    expect(screen.queryByRole('alert')).toBeNull();
    await settleAll();
    expect(screen.queryByRole('form', { name: 'Unlock your keys' })).toBeNull();
    expect(screen.getByText('identity: unlocked')).toBeDefined();
    expect(setUps.map((setUp) => setUp.passphrase).filter((p) => p !== undefined)).toEqual(['bad', 'right']);
  });

  it('says at once when the passphrase typed at sign-in is refused, and forgets the prompt on sign-out', async () => {
    const { services, setUps, settleAll } = lockedKeys();
    start('/', { 'POST /api/v1/auth/login': json({ token: 'tok-1', user: ann }) }, IdentityShell, services);
    fireEvent.change(await screen.findByLabelText('Email'), { target: { value: 'ann@example.com' } });
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'secret123' } });
    fireEvent.change(screen.getByLabelText(/^Key passphrase/), { target: { value: 'bad' } });
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    await waitFor(() => expect(setUps.map((setUp) => setUp.passphrase)).toContain('bad'));
    await settleAll();
    expect(prompt().textContent).toContain(KEYS_LOCKED_TEXT);
    expect(screen.getByRole('alert').textContent).toBe(WRONG_PASSPHRASE_TEXT);

    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await screen.findByRole('tablist');
    expect(screen.queryByRole('form', { name: 'Unlock your keys' })).toBeNull();
  });

  it('asks nothing when the set-up fails for another cause', async () => {
    localStorage.setItem('velmio.token', 'kept');
    const services = fakeShellServices();
    services.setUpIdentity.mockRejectedValue(new Error('device limit reached'));
    start('/', { 'GET /api/v1/me': json(ann) }, IdentityShell, services);
    await screen.findByText('identity: failed');
    expect(screen.queryByRole('form', { name: 'Unlock your keys' })).toBeNull();
  });
});

describe('a session the server no longer accepts', () => {
  const IDENTITY_ENTRY = 'velmio.identity.u1';
  const STORED_IDENTITY = '{"seal":{"nonce_b64":"bm9uY2U=","ct_b64":"Y3Q="}}';
  const refusal = () => new RequestFailedError('Session expired or invalid', 401);

  // Stands in for the signed-in screens: one button asks the shell's services, one the channel view's.
  function AskingShell({ user, onLogout }: WorkspaceShellProps) {
    const shell = useShellServices();
    const channel = useContext(ChannelServicesContext)!;
    const [outcome, setOutcome] = useState('');
    const ask = (request: () => Promise<unknown>) =>
      request().then(
        () => setOutcome('answered'),
        (err: Error) => setOutcome(`failed: ${err.message}`),
      );
    return (
      <div>
        <p>signed in as {user.display_name}</p>
        <button onClick={() => ask(() => shell.listWorkspaces())}>workspaces</button>
        <button onClick={() => ask(() => channel.wsTicket())}>ticket</button>
        <button onClick={onLogout}>Sign out</button>
        <p>{outcome}</p>
      </div>
    );
  }

  function signedIn(shellServices = fakeShellServices(), channelServices = fakeChannelServices(new Uint8Array(32))) {
    localStorage.setItem('velmio.token', 'kept');
    localStorage.setItem(IDENTITY_ENTRY, STORED_IDENTITY);
    fakeServer({
      'GET /api/v1/auth/sso/methods': json({}),
      'GET /api/v1/me': json(ann),
      'POST /api/v1/auth/login': json({ token: 'tok-2', user: ann }),
    });
    render(
      <StrictMode>
        <WithSessionServices services={testSessionServices(AskingShell, {}, shellServices, channelServices)}>
          <SessionRoot />
        </WithSessionServices>
      </StrictMode>,
    );
    return { shellServices, channelServices };
  }

  const signInAgain = async () => {
    fireEvent.change(screen.getByLabelText('Email'), { target: { value: 'ann@example.com' } });
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'secret123' } });
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    await screen.findByText('signed in as Ann');
  };

  it.each([
    ['the shell', 'workspaces'],
    ['the channel view (a realtime ticket)', 'ticket'],
  ])(
    'brings the user back to sign in from a refusal in %s, saying so, and keeps the stored keys',
    async (_, button) => {
      const { shellServices, channelServices } = signedIn();
      shellServices.listWorkspaces.mockRejectedValue(refusal());
      channelServices.wsTicket.mockRejectedValue(refusal());
      fireEvent.click(await screen.findByRole('button', { name: button }));

      expect((await screen.findByRole('status')).textContent).toBe(SESSION_ENDED_TEXT);
      expect(screen.getByRole('tablist')).toBeDefined();
      expect(localStorage.getItem('velmio.token')).toBeNull();
      expect(localStorage.getItem(IDENTITY_ENTRY)).toBe(STORED_IDENTITY);

      // Signing in again leaves the line behind: the sign-in screen after a deliberate Sign out
      // does not say it.
      await signInAgain();
      expect(localStorage.getItem('velmio.token')).toBe('tok-2');
      fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
      await screen.findByRole('tablist');
      expect(screen.queryByText(SESSION_ENDED_TEXT)).toBeNull();
    },
  );

  it.each([
    ['a refusal of another kind', new RequestFailedError('Forbidden', 403)],
    ['a server failure', new RequestFailedError('Internal Server Error', 500)],
    ['an unreachable server', new TypeError('Failed to fetch')],
  ])('keeps the user signed in after %s', async (_, error) => {
    const { shellServices } = signedIn();
    shellServices.listWorkspaces.mockRejectedValue(error);
    fireEvent.click(await screen.findByRole('button', { name: 'workspaces' }));
    await screen.findByText(`failed: ${error.message}`);
    expect(screen.getByText('signed in as Ann')).toBeDefined();
    expect(localStorage.getItem('velmio.token')).toBe('kept');
  });

  it('ends nothing with a refusal that comes after the user signed in again', async () => {
    const { shellServices } = signedIn();
    const late = deferred<never>();
    shellServices.listWorkspaces.mockReturnValueOnce(late.promise).mockRejectedValueOnce(refusal());
    fireEvent.click(await screen.findByRole('button', { name: 'workspaces' }));
    // The first signing-in ends with the second refusal, asked for while the first waits.
    fireEvent.click(screen.getByRole('button', { name: 'workspaces' }));
    await screen.findByText(SESSION_ENDED_TEXT);
    await signInAgain();
    await act(async () => late.reject(refusal()));
    expect(screen.getByText('signed in as Ann')).toBeDefined();
    expect(localStorage.getItem('velmio.token')).toBe('tok-2');
  });

  it('does not say it again on the sign-in screen after a refused start, a sign-in and a deliberate Sign out', async () => {
    localStorage.setItem('velmio.token', 'stale');
    fakeServer({
      'GET /api/v1/auth/sso/methods': json({}),
      'GET /api/v1/me': json({ message: 'Session expired or invalid' }, 401),
      'POST /api/v1/auth/login': json({ token: 'tok-2', user: ann }),
    });
    render(
      <StrictMode>
        <WithSessionServices services={testSessionServices(AskingShell)}>
          <SessionRoot />
        </WithSessionServices>
      </StrictMode>,
    );
    await screen.findByText(SESSION_ENDED_TEXT);
    await signInAgain();
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await screen.findByRole('tablist');
    expect(screen.queryByText(SESSION_ENDED_TEXT)).toBeNull();
  });
});

describe('another tab of the same browser', () => {
  const carol = { id: 'u3', email: 'carol@example.com', display_name: 'Carol' };

  /** Another tab stores (or removes) the token; this page hears of it as the browser tells it. */
  const otherTab = (token: string | null) =>
    act(() => {
      if (token === null) localStorage.removeItem('velmio.token');
      else localStorage.setItem('velmio.token', token);
      window.dispatchEvent(
        new StorageEvent('storage', { key: 'velmio.token', newValue: token, storageArea: localStorage }),
      );
    });

  /** The page's sessions, in the order it signed in; /me answers whoever the token belongs to. */
  function page(token: string | null) {
    if (token !== null) localStorage.setItem('velmio.token', token);
    const sessions: PageSession[] = [];
    const shell = fakeShellServices();
    const channel = fakeChannelServices(new Uint8Array(32));
    const sent = start(
      '/',
      {
        'GET /api/v1/me': () => json(sent.at(-1)!.headers.authorization === 'Bearer carol-tok' ? carol : ann)(),
      },
      WorkspaceShell,
      shell,
      {
        signedIn: (session) => {
          // Strict mode makes a signing-in's services twice.
          if (!sessions.includes(session)) sessions.push(session);
          return { shell, channel };
        },
      },
    );
    return { sessions, sent };
  }

  it('shows the sign-in screen at once when another tab signs out, and leaves the session it showed', async () => {
    const { sessions } = page('ann-tok');
    await screen.findByText('signed in as Ann');
    otherTab(null);
    expect(screen.getByRole('tablist')).toBeDefined();
    expect(screen.queryByText(SESSION_ENDED_TEXT)).toBeNull();
    expect(sessions.map((s) => [s.token, s.left])).toEqual([['ann-tok', true]]);
  });

  it.each([
    ['while it shows someone else', 'ann-tok'],
    ['from the sign-in screen', null],
  ])('starts afresh as whoever another tab signed in, %s', async (_, token) => {
    const { sessions, sent } = page(token);
    await screen.findByText(token === null ? 'Sign in with SSO' : 'signed in as Ann');
    otherTab('carol-tok');
    // Nothing of the person shown before stays while the new one is confirmed.
    expect(screen.queryByText('signed in as Ann')).toBeNull();
    await screen.findByText('signed in as Carol');
    expect(meCalls(sent).at(-1)!.headers.authorization).toBe('Bearer carol-tok');
    expect(sessions.map((s) => [s.token, s.left])).toEqual([
      ...(token === null ? [] : [[token, true]]),
      ['carol-tok', false],
    ]);
  });
});

describe('what was typed when a session ends', () => {
  const bob = { id: 'u2', email: 'bob@example.com', display_name: 'Bob' };

  // A composer of channel c1, and a request the server refuses.
  function DraftShell({ user, onLogout }: WorkspaceShellProps) {
    const { listWorkspaces } = useShellServices();
    const [text, setText] = useComposerDraft(user.id, 'c1');
    return (
      <div>
        <p>signed in as {user.display_name}</p>
        <input aria-label="Message text" value={text} onChange={(e) => setText(e.target.value)} />
        <button onClick={() => void listWorkspaces().catch(() => undefined)}>ask</button>
        <button onClick={onLogout}>Sign out</button>
      </div>
    );
  }

  it.each<[string, 'refused' | 'signed out', typeof ann, string]>([
    ['the same person after a refused session', 'refused', ann, 'half a thought'],
    ['someone else after a refused session', 'refused', bob, ''],
    ['the same person after a deliberate Sign out', 'signed out', ann, ''],
  ])('is in the composer of that channel for %s', async (_, end, again, text) => {
    localStorage.setItem('velmio.token', 'kept');
    const shell = fakeShellServices();
    shell.listWorkspaces.mockRejectedValue(new RequestFailedError('Session expired or invalid', 401));
    const sent = start(
      '/',
      {
        'GET /api/v1/me': json(ann),
        'POST /api/v1/auth/login': () => {
          const { email } = sent.at(-1)!.body as { email: string };
          return json({ token: 'tok-2', user: email === bob.email ? bob : ann })();
        },
      },
      DraftShell,
      shell,
    );
    fireEvent.change(await screen.findByLabelText('Message text'), { target: { value: 'half a thought' } });
    fireEvent.click(screen.getByRole('button', { name: end === 'refused' ? 'ask' : 'Sign out' }));
    await screen.findByRole('tablist');

    fireEvent.change(screen.getByLabelText('Email'), { target: { value: again.email } });
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'secret123' } });
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    await screen.findByText(`signed in as ${again.display_name}`);
    expect((screen.getByLabelText('Message text') as HTMLInputElement).value).toBe(text);
  });
});
