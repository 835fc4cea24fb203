#pragma once

#include <string_view>

namespace skiff::gtk {

// Name of the script world that holds the host's message handler. Page scripts run in the main
// world and cannot reach the handler; only the relay below, injected into the top frame, can.
inline constexpr std::string_view kBridgeWorld = "skiff-bridge";
// Name of the script message handler (window.webkit.messageHandlers.<name>).
inline constexpr std::string_view kBridgeHandler = "skiff";

// Relay in the bridge world: forwards each call the page announces, with the address of the
// document it came from, and hands the host's reply back to the page.
std::string_view bridge_relay_script();

}  // namespace skiff::gtk
