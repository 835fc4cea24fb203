#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace velmio {

// The content type to serve `bytes` with when `path` was asked for. The suffix of the path
// decides for the common web types; otherwise the leading bytes are sniffed, and the suffix gives
// the fallback. Decides by the requested path, not by the file that answers it.
std::string_view content_type_for(std::string_view path, std::span<const std::uint8_t> bytes);

// The type recognised from the leading bytes alone, or "" when nothing matches.
std::string_view sniff_content_type(std::span<const std::uint8_t> bytes);

}  // namespace velmio
