// Versions from update manifests and the configuration: a parsed version prints back to itself.
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "context/semver.h"

// The input splits at its first space: the text before it must parse and print back unchanged, and
// compare equal to itself; the text after it, if any, is a second version.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t split = text.find(' ');
  const auto first = velmio::parse_semver(text.substr(0, split));
  if (!first) return 0;
  if (first->to_string() != text.substr(0, split)) std::abort();
  if (velmio::compare_precedence(*first, *first) != std::strong_ordering::equal) std::abort();
  if (split == std::string_view::npos) return 0;
  const auto second = velmio::parse_semver(text.substr(split + 1));
  if (!second) return 0;
  // Antisymmetry: `0 <=> x` reverses an ordering (less becomes greater, equal stays equal), so
  // comparing first to second must give the reverse of second to first.
  if (velmio::compare_precedence(*first, *second) !=
      0 <=> velmio::compare_precedence(*second, *first)) {
    std::abort();
  }
  return 0;
}
