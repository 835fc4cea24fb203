/*
 * Parses version texts strictly into SemVer, orders them by precedence and writes them back.
 * parse_semver splits off build metadata at the first "+", then the pre-release at the first "-"
 * of the rest, then checks for exactly three numeric core parts. Any error comes from the first
 * part that fails, in that order. Because parsing rejects leading zeros and empty identifiers,
 * to_string reproduces any accepted text exactly.
 */
#include "context/semver.h"

#include <algorithm>
#include <limits>

namespace velmio {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

Error fail(std::string message) { return Error{std::move(message)}; }

Result<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
  if (text.empty()) return fail("empty " + std::string(what) + " version number");
  if (!all_digits(text)) {
    return fail("invalid character in " + std::string(what) + " version number");
  }
  if (text.size() > 1 && text[0] == '0') {
    return fail("leading zero in " + std::string(what) + " version number");
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // The check runs before multiplying: value * 10 + digit exceeds the maximum exactly when value
    // > (max - digit) / 10. With "18446744073709551616", the last step has value
    // 1844674407370955161 against a bound of 1844674407370955160 and fails, while a final 5
    // passes.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return fail(std::string(what) + " version number exceeds 2^64 - 1");
    }
    value = value * 10 + digit;
  }
  return value;
}

// Splits at '.', checking each identifier; numeric pre-release identifiers may not have leading
// zeros, build identifiers may.
Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre_release) {
  const std::string_view what = pre_release ? "pre-release" : "build metadata";
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view id =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches empty text, a leading or trailing dot, and two dots in a row, so "1.0.0-" and
    // "1.0.0-a..b" fail.
    if (id.empty()) return fail("empty " + std::string(what) + " identifier");
    if (!std::all_of(id.begin(), id.end(), is_identifier_char)) {
      return fail("invalid character in " + std::string(what) + " identifier");
    }
    // Only all-digit identifiers count as numeric: "01" fails, while "0a" and "0" pass.
    if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id)) {
      return fail("leading zero in numeric pre-release identifier");
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // No leading zeros, so a longer number is a larger one; any length works.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // Numeric identifiers sort below alphanumeric ones, so "1" comes before "alpha".
  if (a_numeric) return std::strong_ordering::less;
  if (b_numeric) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;  // ASCII order
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  if (text.empty()) return fail("empty version text");

  // The build is split off first, so a "-" inside build metadata stays there: "1.0.0+build-1" has
  // no pre-release.
  const std::size_t plus = text.find('+');
  std::string_view core_and_pre = text.substr(0, plus);
  SemVer version;
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return build.error();
    version.build = std::move(*build);
  }

  // Only the first "-" splits, so later hyphens belong to the identifiers: "1.0.0-rc-1" has one
  // pre-release identifier, "rc-1".
  const std::size_t dash = core_and_pre.find('-');
  const std::string_view core = core_and_pre.substr(0, dash);
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(core_and_pre.substr(dash + 1), true);
    if (!pre) return pre.error();
    version.pre_release = std::move(*pre);
  }

  const std::size_t first = core.find('.');
  const std::size_t second =
      first == std::string_view::npos ? std::string_view::npos : core.find('.', first + 1);
  if (second == std::string_view::npos || core.find('.', second + 1) != std::string_view::npos) {
    return fail("expected major.minor.patch");
  }
  auto major = parse_number(core.substr(0, first), "major");
  if (!major) return major.error();
  auto minor = parse_number(core.substr(first + 1, second - first - 1), "minor");
  if (!minor) return minor.error();
  auto patch = parse_number(core.substr(second + 1), "patch");
  if (!patch) return patch.error();
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release outranks its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // Comparing the emptiness flags ranks a release above its pre-releases, since true orders
    // after false: "1.0.0" is greater than "1.0.0-alpha". Two releases compare equal here.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // When the lists are equal up to the shorter one, more identifiers rank higher, so "1.0.0-alpha"
  // is less than "1.0.0-alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

std::string SemVer::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre_release.size(); ++i) {
    out += (i == 0 ? "-" : ".") + pre_release[i];
  }
  // Build metadata is written back even though precedence ignores it, so texts that differ only
  // there stay distinct under ==.
  for (std::size_t i = 0; i < build.size(); ++i) {
    out += (i == 0 ? "+" : ".") + build[i];
  }
  return out;
}

}  // namespace velmio
