import { cpus } from 'node:os';
import { defineConfig } from 'vitest/config';

// Whole-product browser tests (e2e/harness.ts). Every file starts its own server and browser,
// so files may run side by side; the tests inside a file run one after another.
export default defineConfig({
  define: { __VELMIO_BUILD_ID__: JSON.stringify('e2e') },
  test: {
    globals: true,
    environment: 'node',
    include: ['e2e/**/*.e2e.test.ts'],
    // Generous: a test signs in one or two people, and each sign-in may wait up to a minute on a busy machine.
    testTimeout: 180_000,
    hookTimeout: 120_000,
    teardownTimeout: 30_000,
    // No second attempt: a test that fails sometimes points at a race to find, in the product or in
    // the test's wait. A failure prints its pages' screens and errors (e2e/harness.ts).
    retry: 0,
    fileParallelism: true,
    maxWorkers: Math.max(1, Math.min(4, Math.floor(cpus().length / 2))),
    sequence: { concurrent: false },
  },
});
