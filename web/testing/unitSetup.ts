// Set-up of every unit test. Waits for a condition get as long as a busy machine needs: the 1 s
// defaults of Testing Library and of vi.waitFor ran out at a load of 40 while a view was still
// drawing what the test waited for, and a test failed though nothing was wrong.
import { configure } from '@testing-library/react';
import { vi } from 'vitest';

export const WAIT_MS = 15_000;

configure({ asyncUtilTimeout: WAIT_MS });

const waitFor = vi.waitFor.bind(vi);
vi.waitFor = ((callback, options) =>
  waitFor(callback, typeof options === 'number' ? options : { timeout: WAIT_MS, ...options })) as typeof vi.waitFor;
