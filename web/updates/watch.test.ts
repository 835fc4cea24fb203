// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UpdateStatus } from './release';
import { UPDATE_CHECK_PERIOD_MS, watchForUpdates as watchWith } from './watch';

// The release check and build probe together, answered by the test.
const check = vi.fn<() => Promise<UpdateStatus | null>>();

const watchForUpdates = (onStatus: (status: UpdateStatus) => void, periodMs = UPDATE_CHECK_PERIOD_MS) =>
  watchWith(onStatus, periodMs, check);

function status(latest: string): UpdateStatus {
  return { current: '0.1.0', latest, updateAvailable: true, updateRequired: false, mandatory: false };
}

// Each check waits until the test answers it, so overlapping and late answers can be staged.
let pending: Array<(s: UpdateStatus | null) => void>;

function setVisibility(state: 'visible' | 'hidden') {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  document.dispatchEvent(new Event('visibilitychange'));
}

async function answer(index: number, value: UpdateStatus | null) {
  pending[index]!(value);
  await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  pending = [];
  check.mockReset();
  check.mockImplementation(() => new Promise((resolve) => pending.push(resolve)));
});

afterEach(() => {
  vi.useRealTimers();
  setVisibility('visible');
});

describe('watchForUpdates', () => {
  it('checks at once, then once per period', async () => {
    const stop = watchForUpdates(() => {});
    expect(check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_PERIOD_MS - 1);
    expect(check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(check).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(2 * UPDATE_CHECK_PERIOD_MS);
    expect(check).toHaveBeenCalledTimes(4);
    stop();
  });

  it('uses the given period', async () => {
    const stop = watchForUpdates(() => {}, 1000);
    await vi.advanceTimersByTimeAsync(3000);
    expect(check).toHaveBeenCalledTimes(4);
    stop();
  });

  it('checks on every return to visibility, overlapping a running check, never when hidden', () => {
    const stop = watchForUpdates(() => {});
    setVisibility('hidden');
    expect(check).toHaveBeenCalledTimes(1);
    setVisibility('visible');
    setVisibility('visible');
    expect(check).toHaveBeenCalledTimes(3);
    stop();
  });

  it('reports statuses in the order answers arrive and keeps the last one when a check has nothing', async () => {
    const reported: string[] = [];
    const stop = watchForUpdates((s) => reported.push(s.latest));
    setVisibility('visible');
    setVisibility('visible');
    await answer(1, status('0.2.0'));
    await answer(0, status('0.1.5'));
    await answer(2, null);
    expect(reported).toEqual(['0.2.0', '0.1.5']);
    stop();
  });

  it('after stop: no timer, no visibility check, and a check in flight reports nothing', async () => {
    const onStatus = vi.fn();
    const stop = watchForUpdates(onStatus);
    stop();
    await answer(0, status('0.2.0'));
    setVisibility('visible');
    await vi.advanceTimersByTimeAsync(3 * UPDATE_CHECK_PERIOD_MS);
    expect(check).toHaveBeenCalledTimes(1);
    expect(onStatus).not.toHaveBeenCalled();
  });

  it('survives a check that fails outright', async () => {
    const onStatus = vi.fn();
    check.mockImplementationOnce(() => Promise.reject(new Error('storage')));
    const stop = watchForUpdates(onStatus);
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_PERIOD_MS);
    await answer(0, status('0.2.0'));
    expect(onStatus).toHaveBeenCalledWith(status('0.2.0'));
    stop();
  });
});
