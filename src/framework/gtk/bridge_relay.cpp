#include "framework/gtk/bridge_relay.h"

namespace skiff::gtk {

// The two worlds share the DOM but no JavaScript objects, so calls and replies cross as JSON text
// in CustomEvents on window. The relay reads the calling document's address itself: the page
// cannot forge it, and a cross-origin frame cannot dispatch events on the top window.
std::string_view bridge_relay_script() {
  return R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.skiff;
  if (!handler) return;
  const answer = (detail) => window.dispatchEvent(new CustomEvent('__skiff_reply', { detail }));
  // A request that the host refused unread comes back with a null id; the relay has read it.
  const readdress = (reply, id) => {
    if (id === null || id === undefined || !reply.includes('"id":null')) return reply;
    try {
      const parsed = JSON.parse(reply);
      return parsed.id === null ? JSON.stringify({ ...parsed, id }) : reply;
    } catch (_) { return reply; }
  };
  window.addEventListener('__skiff_invoke', (event) => {
    const request = event.detail;
    if (typeof request !== 'string') return;
    let id = null;
    try { id = JSON.parse(request).id; } catch (_) { return; }
    handler.postMessage({ request, url: String(window.location.href) }).then(
      (reply) => answer(readdress(String(reply), id)),
      (error) => answer(JSON.stringify({ id, ok: false, error: String(error && error.message || error) })));
  });
})();)JS";
}

}  // namespace skiff::gtk
