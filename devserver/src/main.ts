// `npm start`: the development server on 127.0.0.1, port from PORT (default 8787), web build
// from VELMIO_WEB_DIST (default ../web/dist). VELMIO_DEVSERVER_LOG=1 logs each request.
import { resolve } from 'node:path';
import { DEFAULT_PORT, DEFAULT_WEB_DIST, startDevServer } from './server';

function portFromEnv(text: string | undefined): number {
  if (text === undefined || text === '') return DEFAULT_PORT;
  const port = Number(text);
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    console.error(`devserver: PORT must be a port number, not "${text}"`);
    process.exit(2);
  }
  return port;
}

const server = await startDevServer({
  port: portFromEnv(process.env.PORT),
  webDist: process.env.VELMIO_WEB_DIST ? resolve(process.env.VELMIO_WEB_DIST) : DEFAULT_WEB_DIST,
  log: process.env.VELMIO_DEVSERVER_LOG === '1' ? (line) => console.log(line) : undefined,
});
console.log(`Velmio development server listening on ${server.url}`);

for (const signal of ['SIGINT', 'SIGTERM'] as const) {
  process.once(signal, () => {
    void server.close().then(() => process.exit(0));
  });
}
