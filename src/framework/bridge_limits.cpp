/*
 * Screens a bridge message before it is parsed: its size first, then its bracket depth, found in
 * one scan that tracks whether it is inside a string and whether the last character was a
 * backslash.
 */
#include "framework/bridge_limits.h"

#include <string>

namespace skiff {

bool json_nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Stops at the first bracket past the limit: with limit 2, "[[[" returns at the third
      // bracket.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

Result<void> check_bridge_message(std::string_view text) {
  if (text.size() > kMaxBridgeMessageBytes) {
    return Error{"invalid command request: larger than " + std::to_string(kMaxBridgeMessageBytes) +
                 " bytes"};
  }
  if (json_nests_deeper_than(text, kMaxBridgeJsonDepth)) {
    return Error{"invalid command request: nested deeper than " +
                 std::to_string(kMaxBridgeJsonDepth) + " levels"};
  }
  return success();
}

}  // namespace skiff
