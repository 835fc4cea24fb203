// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { registerServiceWorker } from './serviceWorker';

afterEach(() => vi.unstubAllGlobals());

// A plain recorder rather than vi.fn: a mock observes the promises it returns, which would hide
// an unhandled refusal.
function stubServiceWorker(register: () => Promise<unknown>) {
  const scripts: string[] = [];
  vi.stubGlobal('navigator', {
    serviceWorker: {
      register: (script: string) => {
        scripts.push(script);
        return register();
      },
    },
  });
  return scripts;
}

describe('registerServiceWorker', () => {
  it.each([
    ['succeeds', () => Promise.resolve({})],
    ['is refused', () => Promise.reject(new Error('SecurityError'))],
    [
      'throws at once',
      () => {
        throw new Error('not allowed');
      },
    ],
  ])('registers /sw.js after the page has loaded, and carries on when registration %s', (_, register) => {
    const scripts = stubServiceWorker(register);
    registerServiceWorker();
    expect(scripts).toEqual([]);
    window.dispatchEvent(new Event('load'));
    expect(scripts).toContain('/sw.js');
    // A refusal that escaped would fail the run as an unhandled rejection.
  });

  it('does nothing where service workers are not offered', () => {
    vi.stubGlobal('navigator', {});
    const listen = vi.spyOn(window, 'addEventListener');
    registerServiceWorker();
    expect(listen).not.toHaveBeenCalled();
    listen.mockRestore();
  });
});
