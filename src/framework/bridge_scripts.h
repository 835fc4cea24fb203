#pragma once

#include <string_view>

namespace skiff {

// Page API in the main world: window.__SKIFF__.invoke(cmd, args) returns a promise that the host's
// reply resolves or rejects. Calls leave as JSON text in a "__skiff_invoke" CustomEvent on window
// and replies come back in "__skiff_reply" events; each backend injects a relay that carries them
// between those events and the host.
std::string_view bridge_page_script();

}  // namespace skiff
