// Lint for the web client. Besides the usual TypeScript and React hooks rules it states how the
// folders may import one another: a ladder, each rung importing only the rungs below it, and no
// circle anywhere.
//
//   platform/   handing the thread back, and calls into workers  } the two bottom rungs, side by
//   wire/       server records, the request helper, the REST     } side: neither imports the other
//               operations                                       } nor any other folder
//   crypto/     the cryptography; of wire/ it imports only the records and the rule of growing
//               waits, and reaches the server through interfaces its callers hand in
//   updates/    release check, offline cache, feature switches
//   calls/      call sessions and media encryption        } side by side: neither imports
//   admin/      channel inspector and administration console } the other
//   workspace/  the workspace and channel screens; may show calls/ and admin/ pieces
//   app/        the page, the session and sign-in; the top, which nothing imports
//
// Test-only code lives in testing/ folders, which only tests, e2e/ and bench/ import. web/testing/
// is shared by the browser tests (e2e/) and the benchmarks (bench/); the benchmarks never load
// the browser-test harness.
import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import { createTypeScriptImportResolver } from 'eslint-import-resolver-typescript';
import { importX } from 'eslint-plugin-import-x';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

const below = (target, ...forbidden) => ({
  target: `./${target}`,
  from: forbidden.map((folder) => `./${folder}`),
  message: `${target}/ sits below ${forbidden.join(', ')} on the import ladder (eslint.config.js)`,
});

const PRODUCT = ['platform', 'wire', 'crypto', 'updates', 'calls', 'admin', 'workspace', 'app'];

export default defineConfig(
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    plugins: { 'import-x': importX },
    settings: {
      // The TypeScript parser reads the imported modules too, so the cycle check sees their imports.
      'import-x/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import-x/resolver-next': [createTypeScriptImportResolver({ project: './tsconfig.json' })],
    },
    rules: {
      // Unused parameters are named with a leading "_", as the compiler's own check allows.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
      'import-x/no-cycle': ['error', { ignoreExternal: true }],
      'import-x/no-self-import': 'error',
      'import-x/no-restricted-paths': [
        'error',
        {
          zones: [
            below('platform', ...PRODUCT.filter((f) => f !== 'platform'), 'testing', 'e2e', 'bench'),
            below('wire', ...PRODUCT.filter((f) => f !== 'wire'), 'testing', 'e2e', 'bench'),
            {
              target: './crypto',
              from: './wire',
              except: ['./records.ts', './growingWaits.ts'],
              message:
                'crypto/ takes only the records and the growing waits from wire/; it reaches the server through interfaces',
            },
            below('crypto', 'updates', 'calls', 'admin', 'workspace', 'app', 'e2e', 'bench'),
            below('updates', 'calls', 'admin', 'workspace', 'app', 'e2e', 'bench'),
            below('calls', 'admin', 'workspace', 'app', 'e2e', 'bench'),
            below('admin', 'calls', 'workspace', 'app', 'e2e', 'bench'),
            below('workspace', 'app', 'e2e', 'bench'),
            below('app', 'e2e', 'bench'),
            below('testing', 'e2e', 'bench'),
            below('bench', 'e2e'),
          ],
        },
      ],
    },
  },
  {
    files: PRODUCT.map((folder) => `${folder}/**/*.{ts,tsx}`),
    plugins: { 'react-hooks': reactHooks },
    rules: { 'react-hooks/rules-of-hooks': 'error', 'react-hooks/exhaustive-deps': 'error' },
  },
  {
    // Product code never loads test-only code.
    files: PRODUCT.map((folder) => `${folder}/**/*.{ts,tsx}`),
    ignores: ['**/*.test.{ts,tsx}', '**/testing/**'],
    rules: {
      'no-restricted-imports': [
        'error',
        { patterns: [{ group: ['**/testing/**', '**/e2e/**', '**/bench/**'], message: 'test-only code' }] },
      ],
    },
  },
  {
    files: ['public/sw.js'],
    languageOptions: { globals: globals.serviceworker },
  },
  {
    files: ['*.config.{js,ts}', 'build-info.ts', 'bench/**', 'e2e/**', 'testing/**'],
    languageOptions: { globals: globals.node },
  },
);
