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

}  // namespace skiff::gtk
