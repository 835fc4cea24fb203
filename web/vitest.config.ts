import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// Unit and component tests; whole-product browser tests have their own config.
export default defineConfig({
  plugins: [react()],
  define: { __VELMIO_BUILD_ID__: JSON.stringify('t1796467987431') },
  test: {
    globals: true,
    environment: 'node',
    // Fitted to the slowest test (key generation and sealing in all three profiles, about 3 s at a load
    // of 15 on 8 cores) with room for a machine several times as busy; Vitest's 5 s default is not.
    testTimeout: 30_000,
    hookTimeout: 30_000,
    include: [
      '{platform,wire,testing,crypto,app,updates,workspace,calls,admin,public}/**/*.test.{ts,tsx}',
      '*.test.ts',
    ],
  },
});
