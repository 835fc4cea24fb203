// Serves the web build: files as they are, the page itself for any other route of the app, and
// a plain 404 for a missing build file, so a broken reference shows as one.
import { createReadStream } from 'node:fs';
import { stat } from 'node:fs/promises';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { extname, join, resolve, sep } from 'node:path';

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.map': 'application/json; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.gif': 'image/gif',
  '.webp': 'image/webp',
  '.ico': 'image/x-icon',
  '.txt': 'text/plain; charset=utf-8',
  '.webmanifest': 'application/manifest+json',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.wasm': 'application/wasm',
};

function contentTypeOf(path: string): string {
  return CONTENT_TYPES[extname(path).toLowerCase()] ?? 'application/octet-stream';
}

async function fileAt(path: string): Promise<{ path: string; size: number } | null> {
  try {
    const info = await stat(path);
    return info.isFile() ? { path, size: info.size } : null;
  } catch {
    return null;
  }
}

function sendPlain(res: ServerResponse, status: number, text: string): void {
  res.writeHead(status, { 'content-type': 'text/plain; charset=utf-8', 'cache-control': 'no-store' });
  res.end(text);
}

export async function serveStatic(
  req: IncomingMessage,
  res: ServerResponse,
  root: string,
  pathname: string,
): Promise<void> {
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    res.setHeader('allow', 'GET, HEAD');
    return sendPlain(res, 405, 'Method Not Allowed');
  }
  let decoded: string;
  try {
    decoded = decodeURIComponent(pathname);
  } catch {
    return sendPlain(res, 400, 'Bad Request');
  }
  const base = resolve(root);
  const target = resolve(join(base, decoded));
  // Nothing outside the build directory is ever served.
  if (decoded.includes('\0') || (target !== base && !target.startsWith(base + sep))) {
    return sendPlain(res, 404, 'Not Found');
  }
  let file = target === base ? null : await fileAt(target);
  if (!file) {
    const lastSegment = decoded.slice(decoded.lastIndexOf('/') + 1);
    if (decoded.startsWith('/assets/') || extname(lastSegment) !== '') return sendPlain(res, 404, 'Not Found');
    file = await fileAt(join(base, 'index.html'));
    if (!file) return sendPlain(res, 404, `No web build at ${base}: build it with "npx vite build" in web/`);
  }
  res.writeHead(200, {
    'content-type': contentTypeOf(file.path),
    'content-length': file.size,
    // Always revalidated, so a new build is picked up at once and nothing stale is shown.
    'cache-control': 'no-cache',
    'x-content-type-options': 'nosniff',
  });
  if (req.method === 'HEAD') {
    res.end();
    return;
  }
  createReadStream(file.path)
    .on('error', () => res.destroy())
    .pipe(res);
}
