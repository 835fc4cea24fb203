// What this installation keeps for its requests: its identifier and the session token.
import { clientIdentityHeaders } from './request';

const CLIENT_ID_KEY = 'velmio.client_id';
const TOKEN_KEY = 'velmio.token';

export function getClientId(): string {
  const stored = localStorage.getItem(CLIENT_ID_KEY);
  if (stored) return stored;
  const id =
    typeof crypto !== 'undefined' && 'randomUUID' in crypto
      ? crypto.randomUUID()
      : `cid-${Math.random().toString(36).slice(2)}-${Date.now()}`;
  localStorage.setItem(CLIENT_ID_KEY, id);
  return id;
}

/** The two client headers of this installation. */
export function clientHeaders(): Record<string, string> {
  return clientIdentityHeaders(getClientId());
}

export function getToken(): string | null {
  return localStorage.getItem(TOKEN_KEY);
}

export function setToken(token?: string | null): void {
  if (token) localStorage.setItem(TOKEN_KEY, token);
  else localStorage.removeItem(TOKEN_KEY);
}
