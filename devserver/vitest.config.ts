import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
    // Fitted to the slowest test (a file upload past the general body limit and password hashing,
    // about 6 s at a load of 20 on 8 cores) with room for a busier machine; Vitest's 5 s default is not.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
