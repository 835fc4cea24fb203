#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace velmio {

// Whether `bytes` are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

// `bytes` as UTF-8 text, each maximal ill-formed subsequence replaced by U+FFFD, as browsers
// decode.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace velmio
