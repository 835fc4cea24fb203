/*
 * Page script that installs window.__SKIFF__ once; it returns early if the object exists, so a
 * second injection keeps one pending map. Each call takes the next id and stores its resolve and
 * reject; the reply listener matches replies by id, drops unparsable or unknown ones, and removes
 * the entry before settling. Arguments that cannot be stringified reject at once without sending
 * an event.
 */
#include "framework/bridge_scripts.h"

namespace skiff {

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
