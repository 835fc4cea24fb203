#pragma once

#include <string>
#include <string_view>

namespace velmio {

// Case folding for names that are ASCII by definition (schemes, hosts, header values, policy
// directives, file suffixes, theme names): the same result in every locale, other bytes untouched.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

inline std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace velmio
