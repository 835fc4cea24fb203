/*
 * Adds a page's script and style hashes to a Content-Security-Policy text and attaches the result
 * to pages served over the asset protocol. policy_with_hashes splits the policy at semicolons into
 * named directives, adds each hash to script-src or style-src (building a missing one from
 * default-src's sources) and joins them again with "; ". context_asset_handler wraps serve_asset
 * and, for each response whose key ends in .html, reads the configured policy and the source's
 * hashes for that key at the time of the request.
 */
#include "framework/content_security.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "assets/serve_asset.h"
#include "base/ascii.h"
#include "context/app_context.h"

namespace skiff {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// One directive of a policy: its name as written and its source list.
struct Directive {
  std::string name;
  std::string sources;
};

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  while (!policy.empty()) {
    // find gives npos when no semicolon remains, and min clamps it so the last directive takes the
    // rest; removing end + 1 skips the semicolon, clamped so that the final piece empties the
    // view.
    const std::size_t end = std::min(policy.find(';'), policy.size());
    const std::string_view text = trim(policy.substr(0, end));
    policy.remove_prefix(std::min(end + 1, policy.size()));
    // Empty pieces, as from ";;" or a trailing ";", are dropped, so the rebuilt policy has no
    // empty directives.
    if (text.empty()) continue;
    std::size_t name_end = 0;
    while (name_end < text.size() && !is_space(text[name_end])) ++name_end;
    // The name runs to the first whitespace and keeps its written case: " Script-Src 'self' "
    // gives name "Script-Src" and sources "'self'".
    directives.push_back(
        {std::string(text.substr(0, name_end)), std::string(trim(text.substr(name_end)))});
  }
  return directives;
}

// `name` in lower case; directive names compare without regard to case.
Directive* find(std::vector<Directive>& directives, std::string_view name) {
  for (Directive& directive : directives) {
    if (velmio::ascii_lowered(directive.name) == name) return &directive;
  }
  return nullptr;
}

// Matches whole tokens split at whitespace, so a hash that is only a prefix of a listed token does
// not count as listed.
bool lists(std::string_view sources, std::string_view source) {
  while (!sources.empty()) {
    std::size_t start = 0;
    while (start < sources.size() && is_space(sources[start])) ++start;
    std::size_t end = start;
    while (end < sources.size() && !is_space(sources[end])) ++end;
    if (sources.substr(start, end - start) == source) return true;
    sources.remove_prefix(end);
  }
  return false;
}

void add_hashes(std::vector<Directive>& directives, std::string_view name,
                const std::vector<std::string_view>& hashes) {
  // Returning before the lookup keeps a policy from gaining a copied directive for a kind that has
  // no hashes.
  if (hashes.empty()) return;
  Directive* directive = find(directives, name);
  if (!directive) {
    const Directive* fallback = find(directives, "default-src");
    if (!fallback) return;
    // The new directive copies default-src's sources, and the pointer is taken from back() after
    // the push, which may reallocate.
    directives.push_back({std::string(name), fallback->sources});
    directive = &directives.back();
  }
  for (const std::string_view hash : hashes) {
    if (lists(directive->sources, hash)) continue;
    // A space goes in only when sources exist, so an empty directive gets the hash with no leading
    // space.
    if (!directive->sources.empty()) directive->sources += ' ';
    directive->sources += hash;
  }
}

}  // namespace

std::string policy_with_hashes(std::string_view policy, std::span<const velmio::CspHash> hashes) {
  std::vector<std::string_view> scripts;
  std::vector<std::string_view> styles;
  for (const velmio::CspHash& hash : hashes) {
    (hash.kind == velmio::CspHashKind::Script ? scripts : styles).push_back(hash.value);
  }
  // Without hashes the policy comes back as written; otherwise it is rebuilt in normal form, so "
  // a ;; b " becomes "a; b".
  if (scripts.empty() && styles.empty()) return std::string(policy);

  std::vector<Directive> directives = parse_policy(policy);
  add_hashes(directives, "script-src", scripts);
  add_hashes(directives, "style-src", styles);
  std::string out;
  for (const Directive& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    if (!directive.sources.empty()) out += ' ' + directive.sources;
  }
  return out;
}

AssetHandler context_asset_handler(const velmio::AppContext& context) {
  return [&context](std::string_view address) {
    const velmio::AssetSource& source = *context.assets;
    velmio::AssetResponse response = velmio::serve_asset(
        [&source](std::string_view key) { return source.read_asset(key); }, address);
    const std::optional<std::string>& policy = context.config.security.content_security_policy;
    const bool page = response.key.ends_with(".html");
    // Testing the policy first means csp_hashes is never called while no policy is configured.
    if (policy && page) {
      response.headers.emplace_back("Content-Security-Policy",
                                    policy_with_hashes(*policy, source.csp_hashes(response.key)));
    }
    return response;
  };
}

}  // namespace skiff
