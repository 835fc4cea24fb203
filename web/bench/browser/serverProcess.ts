// The development server in a process of its own, as a real one would run: in the benchmark's
// process its event loop would share time with the browser driver's polling and skew every
// answer's timing.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const DEVSERVER_DIR = fileURLToPath(new URL('../../../devserver', import.meta.url));

/** Starts the server on a free port, serving the page from `webDist`. */
export async function startServerProcess(webDist: string): Promise<{ url: string; close: () => void }> {
  const child = spawn(join(DEVSERVER_DIR, 'node_modules', '.bin', 'tsx'), ['src/main.ts'], {
    cwd: DEVSERVER_DIR,
    env: { ...process.env, PORT: '0', VELMIO_WEB_DIST: webDist },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = await new Promise<string>((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      const match = /listening on (\S+)/.exec(out);
      if (match) resolve(match[1]!);
    });
    child.once('exit', (code) => reject(new Error(`development server exited with ${code}`)));
  });
  return { url, close: () => child.kill('SIGTERM') };
}
