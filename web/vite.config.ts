import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { makeVersionRecord } from './build-info.ts';

const record = makeVersionRecord();

// Writes /version.json beside the build files, with the same build id compiled into the script.
function versionRecord(): Plugin {
  return {
    name: 'velmio-version-record',
    apply: 'build',
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'version.json', source: JSON.stringify(record) + '\n' });
    },
  };
}

export default defineConfig({
  plugins: [react(), versionRecord()],
  define: { __VELMIO_BUILD_ID__: JSON.stringify(record.build_id) },
  build: { outDir: 'dist', emptyOutDir: true },
});
