#pragma once

#include <cstddef>
#include <string_view>

#include "framework/result.h"

namespace skiff {

// A host command is a name and a few small arguments. The limits are far above any call of ours
// and far below what would cost the main thread seconds to parse or the stack its depth: a value
// is copied and printed recursively once it has been parsed.
inline constexpr std::size_t kMaxBridgeMessageBytes = 1 << 20;
inline constexpr std::size_t kMaxBridgeJsonDepth = 64;

// Whether the arrays and objects of a JSON text nest deeper than `limit`, found in one pass
// without parsing: brackets inside strings do not count, and a text that is not JSON at all is
// only scanned, never judged (the parser does that).
bool json_nests_deeper_than(std::string_view text, std::size_t limit);

// What the bridge checks before anything else reads a message: its size, then its depth.
Result<void> check_bridge_message(std::string_view text);

}  // namespace skiff
