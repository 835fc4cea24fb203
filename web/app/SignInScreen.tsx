import { useEffect, useState, type FormEvent } from 'react';
import type { SsoMethods, User } from '../wire/records';
import { API_PREFIX } from '../wire/request';
import { inSession, PageSession, setToken } from '../wire/session';
import { keyPassphrase } from './identitySetUp';
import { useSessionServices } from './sessionServices';
import { markSingleSignOnStarted } from './singleSignOn';

export const TAGLINE = 'Quantum-safe team messaging';
export const SESSION_ENDED_TEXT = 'Your session has ended. Please sign in again.';

export interface SignInScreenProps {
  /** A sign-in succeeded: its user, the key passphrase typed, and its token (stored already). */
  onAuthed: (user: User, passphrase: string | undefined, token: string) => void;
  /** A line above the form, such as why the user is asked to sign in again. */
  notice?: string | undefined;
}

type Mode = 'login' | 'register';

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err ?? '');
}

function hideBrokenImage(event: { currentTarget: HTMLImageElement }) {
  event.currentTarget.style.display = 'none';
}

export function SignInScreen({ onAuthed, notice }: SignInScreenProps) {
  const services = useSessionServices();
  const { ssoMethods } = services;
  const [mode, setMode] = useState<Mode>('login');
  const [email, setEmail] = useState('');
  const [displayName, setDisplayName] = useState('');
  const [password, setPassword] = useState('');
  const [passphrase, setPassphrase] = useState('');
  const [ldapUsername, setLdapUsername] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [methods, setMethods] = useState<SsoMethods>({ oidc: false, ldap: false });
  const [ldapOpen, setLdapOpen] = useState(false);

  useEffect(() => {
    let shown = true;
    ssoMethods().then(
      (answer) => {
        // An answer that is not an object is treated like a failed request.
        if (!shown || !answer || typeof answer !== 'object') return;
        setMethods({ oidc: Boolean(answer.oidc), ldap: Boolean(answer.ldap) });
      },
      () => undefined,
    );
    return () => {
      shown = false;
    };
  }, [ssoMethods]);

  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    setError(null);
    const given = keyPassphrase(passphrase);
    try {
      const result =
        mode === 'login'
          ? await services.login(email, password)
          : await services.register(email, displayName, password);
      setToken(result.token);
      onAuthed(result.user, given, result.token);
    } catch (err) {
      setError(messageOf(err) || 'failed');
    }
  }

  async function ldapSignIn() {
    setError(null);
    const given = keyPassphrase(passphrase);
    try {
      const result = await services.ldapLogin(ldapUsername, password);
      setToken(result.token);
      const user = await inSession({ me: services.me }, new PageSession(result.token)).me();
      onAuthed(user, given, result.token);
    } catch (err) {
      setError(messageOf(err) || 'LDAP sign-in failed');
    }
  }

  // The token the sign-on page hands back is taken only by the tab that asked for it.
  function signOnElsewhere() {
    markSingleSignOnStarted();
    services.navigateTo(`${API_PREFIX}/auth/oidc/login`);
  }

  const tab = (value: Mode, label: string) => (
    <button
      type="button"
      role="tab"
      className={mode === value ? 'active' : undefined}
      aria-selected={mode === value}
      onClick={() => setMode(value)}
    >
      {label}
    </button>
  );

  return (
    <div className="center">
      <form className="card auth" onSubmit={submit}>
        <img src="/logo.svg" className="logo" alt="Velmio logo" onError={hideBrokenImage} />
        <h1 className="brand">
          Velmio<sup className="tm">™</sup>
        </h1>
        <p className="tagline">{TAGLINE}</p>
        {notice !== undefined && (
          <p className="muted" role="status">
            {notice}
          </p>
        )}
        <div className="tabs" role="tablist">
          {tab('login', 'Sign in')}
          {tab('register', 'Register')}
        </div>
        {mode === 'register' && (
          <label>
            Display name
            <input type="text" required value={displayName} onChange={(e) => setDisplayName(e.target.value)} />
          </label>
        )}
        <label>
          Email
          <input type="email" required value={email} onChange={(e) => setEmail(e.target.value)} />
        </label>
        <label>
          Password
          <input
            type="password"
            required
            minLength={8}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </label>
        <label>
          Key passphrase <span className="muted small">(optional, encrypts your device keys at rest)</span>
          <input
            type="password"
            placeholder="Optional"
            value={passphrase}
            onChange={(e) => setPassphrase(e.target.value)}
          />
        </label>
        {error !== null && (
          <div className="error" role="alert">
            {error}
          </div>
        )}
        <button type="submit" className="primary">
          {mode === 'login' ? 'Sign in' : 'Create account'}
        </button>
        {(methods.oidc || methods.ldap) && (
          <div className="sso-row">
            {methods.oidc && (
              <button type="button" onClick={signOnElsewhere}>
                Sign in with SSO
              </button>
            )}
            {methods.ldap && (
              <button type="button" onClick={() => setLdapOpen((open) => !open)}>
                {ldapOpen ? 'Hide LDAP' : 'Sign in with LDAP'}
              </button>
            )}
          </div>
        )}
        {ldapOpen && methods.ldap && (
          <div className="ldap-box">
            <label>
              LDAP username
              <input type="text" value={ldapUsername} onChange={(e) => setLdapUsername(e.target.value)} />
            </label>
            <button type="button" className="primary" onClick={ldapSignIn}>
              LDAP sign in
            </button>
            <div className="muted small">Uses the Password field above.</div>
          </div>
        )}
      </form>
    </div>
  );
}
