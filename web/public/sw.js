// Offline start and instant deployments: the page and the version record come from the network
// first; the hashed build files under /assets/ never change, so they come from the cache first.
// Server traffic (/api/, the WebSocket) is never touched.
const CACHE = 'velmio-assets-v1';

self.addEventListener('install', () => {
  // Take over at once instead of waiting for pages of an older worker to close.
  self.skipWaiting();
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    (async () => {
      const names = await caches.keys();
      await Promise.all(names.filter((name) => name !== CACHE).map((name) => caches.delete(name)));
      await self.clients.claim();
    })(),
  );
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  if (url.pathname.startsWith('/api/')) return;
  if (request.mode === 'navigate') {
    event.respondWith(networkFirst(event, '/index.html', true));
  } else if (url.pathname === '/version.json') {
    event.respondWith(networkFirst(event, request, false));
  } else if (url.pathname.startsWith('/assets/')) {
    event.respondWith(cacheFirst(event));
  }
});

// Keeps the store alive past the answer without making the page wait for it; a failed store
// changes nothing.
function storeLater(event, cache, key, response) {
  event.waitUntil(cache.put(key, response).catch(() => {}));
}

async function networkFirst(event, fallbackKey, storeAnswer) {
  try {
    const response = await fetch(event.request);
    if (storeAnswer) {
      // Whatever its status: the last page the network gave is the one to start offline with.
      const cache = await caches.open(CACHE);
      storeLater(event, cache, fallbackKey, response.clone());
    }
    return response;
  } catch {
    const stored = await caches.match(fallbackKey).catch(() => undefined);
    return stored || Response.error();
  }
}

async function cacheFirst(event) {
  const request = event.request;
  const stored = await caches.match(request).catch(() => undefined);
  if (stored) return stored;
  // A network failure here rejects, which the page sees as a network error.
  const response = await fetch(request);
  if (response.status >= 200 && response.status <= 299) {
    const cache = await caches.open(CACHE);
    storeLater(event, cache, request, response.clone());
  }
  return response;
}
