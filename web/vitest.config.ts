import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// Unit and component tests; whole-product browser tests have their own config.
export default defineConfig({
  plugins: [react()],
  define: { __VELMIO_BUILD_ID__: JSON.stringify('t1796467987431') },
  test: {
    globals: true,
    environment: 'node',
    include: [
      '{platform,wire,testing,crypto,app,updates,workspace,calls,admin,public}/**/*.test.{ts,tsx}',
      '*.test.ts',
    ],
  },
});
