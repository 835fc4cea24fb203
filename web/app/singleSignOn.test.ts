// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import {
  markSingleSignOnStarted,
  ssoTokenFromFragment,
  takeSingleSignOnMark,
  takesFragmentToken,
  type FragmentToken,
} from './singleSignOn';

beforeEach(() => sessionStorage.clear());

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

describe('takesFragmentToken', () => {
  const WINDOW = 600_000;
  it.each<[string, boolean, Partial<FragmentToken>]>([
    ['this tab started single sign-on just now', true, { sinceStartMs: 0 }],
    ['it started at the window’s end', true, { sinceStartMs: WINDOW }],
    ['this tab never started single sign-on', false, { sinceStartMs: null }],
    ['it started longer ago than the window', false, { sinceStartMs: WINDOW + 1 }],
    ['the mark lies in the future (the clock was set back)', false, { sinceStartMs: -1 }],
    ['a session is held, though this tab started single sign-on', false, { sinceStartMs: 0, holdsSession: true }],
    ['a session is held and this tab never started single sign-on', false, { sinceStartMs: null, holdsSession: true }],
  ])('when %s, takes the token: %s', (_, taken, given) => {
    expect(takesFragmentToken({ sinceStartMs: null, windowMs: WINDOW, holdsSession: false, ...given })).toBe(taken);
  });

  it('reads the mark of this tab once', () => {
    markSingleSignOnStarted(1_000);
    expect(takeSingleSignOnMark(4_000)).toBe(3_000);
    expect(takeSingleSignOnMark(4_000)).toBeNull();
  });
});
