#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmio {

// A version as Semantic Versioning 2.0.0 defines it. Pre-release and build identifiers are kept
// as their texts; the precedence rules decide how they compare.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  // "1.0.0-alpha.1+sha.5114f85"
  std::string to_string() const;

  // Identity, build metadata included; use compare_precedence to order versions.
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Strict: no leading "v", no surrounding spaces, no leading zeros in numeric identifiers, no empty
// identifiers, numbers up to 2^64 - 1 for major, minor and patch.
Result<SemVer> parse_semver(std::string_view text);

// Precedence (item 11 of the standard): build metadata is ignored, a pre-release sorts before its
// release, numeric identifiers compare as numbers and below alphanumeric ones.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace velmio
