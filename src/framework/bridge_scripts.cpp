#include "framework/bridge_scripts.h"

namespace skiff {

// The two worlds share the DOM but no JavaScript objects, so calls and replies cross as JSON text
// in CustomEvents on window. The relay reads the calling document's address itself: the page
// cannot forge it, and a cross-origin frame cannot dispatch events on the top window.
std::string_view bridge_relay_script() {
  return R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.skiff;
  if (!handler) return;
  const answer = (detail) => window.dispatchEvent(new CustomEvent('__skiff_reply', { detail }));
  window.addEventListener('__skiff_invoke', (event) => {
    const request = event.detail;
    if (typeof request !== 'string') return;
    let id = null;
    try { id = JSON.parse(request).id; } catch (_) { return; }
    handler.postMessage({ request, url: String(window.location.href) }).then(
      (reply) => answer(String(reply)),
      (error) => answer(JSON.stringify({ id, ok: false, error: String(error && error.message || error) })));
  });
})();)JS";
}

std::string_view bridge_page_script() {
  return R"JS((() => {
  if (window.__SKIFF__) return;
  const pending = new Map();
  let nextId = 1;
  window.addEventListener('__skiff_reply', (event) => {
    let reply;
    try { reply = JSON.parse(event.detail); } catch (_) { return; }
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value); else call.reject(reply.error);
  });
  const invoke = (cmd, args = {}) => new Promise((resolve, reject) => {
    const id = nextId++;
    let request;
    try { request = JSON.stringify({ id, cmd: String(cmd), args }); } catch (error) { reject(String(error)); return; }
    pending.set(id, { resolve, reject });
    window.dispatchEvent(new CustomEvent('__skiff_invoke', { detail: request }));
  });
  Object.defineProperty(window, '__SKIFF__', { value: Object.freeze({ invoke }), enumerable: false });
})();)JS";
}

}  // namespace skiff
