/*
 * Holds the command grant table and decides which grants apply to a call. origin_matches ties a
 * grant's local or remote origin to the caller's, and match_grants applies denials first, then
 * filters the allowed grants by origin and label. The constructor moves the table's maps in and
 * lays out one empty cache slot per scope reference.
 */
#include "context/access_authority.h"

#include <algorithm>

namespace velmio {
namespace {

// The references are sorted first so each insertion lands at the end and its hint is exact; every
// slot starts empty.
std::map<std::uint64_t, std::optional<ScopeValues>> empty_scope_slots(
    const std::unordered_map<std::uint64_t, ScopeValues>& scopes_by_ref) {
  std::vector<std::uint64_t> refs;
  refs.reserve(scopes_by_ref.size());
  for (const auto& [ref, scope] : scopes_by_ref) refs.push_back(ref);
  std::sort(refs.begin(), refs.end());
  std::map<std::uint64_t, std::optional<ScopeValues>> slots;
  for (std::uint64_t ref : refs) slots.emplace_hint(slots.end(), ref, std::nullopt);
  return slots;
}

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [label](const LabelPattern& p) { return p.matches(label); });
}

}  // namespace

bool origin_matches(const GrantOrigin& grant_origin, const CallerOrigin& caller) {
  // A local grant admits only local callers; no address pattern is consulted.
  if (std::holds_alternative<LocalContent>(grant_origin)) {
    return caller.kind == CallerOrigin::Kind::Local;
  }
  const auto& remote = std::get<RemoteContent>(grant_origin);
  return caller.kind == CallerOrigin::Kind::Remote && remote.compiled &&
         remote.compiled->matches(caller.address);
}

AccessAuthority::AccessAuthority(CatalogueMap catalogues, CommandGrantTable table)
    : catalogues_(std::move(catalogues)),
      allowed_grants_(std::move(table.allowed_grants)),
      denied_grants_(std::move(table.denied_grants)),
      scopes_by_ref_(std::move(table.scopes_by_ref)),
      scopes_by_name_(std::move(table.scopes_by_name)),
      scope_cache_(empty_scope_slots(scopes_by_ref_)),
      check_app_commands_(table.check_app_commands) {}

std::optional<std::vector<CommandGrant>> AccessAuthority::match_grants(
    std::string_view command, std::string_view window_label, std::string_view webview_label,
    const CallerOrigin& origin) const {
  const std::string key(command);
  // Denials are matched by origin alone, not labels, so a local denial refuses every local caller
  // whatever its window.
  if (const auto denied = denied_grants_.find(key); denied != denied_grants_.end()) {
    const bool denies = std::any_of(
        denied->second.begin(), denied->second.end(),
        [&origin](const CommandGrant& grant) { return origin_matches(grant.origin, origin); });
    if (denies) return std::nullopt;
  }

  const auto allowed = allowed_grants_.find(key);
  if (allowed == allowed_grants_.end()) return std::nullopt;

  std::vector<CommandGrant> kept;
  for (const CommandGrant& grant : allowed->second) {
    if (!origin_matches(grant.origin, origin)) continue;
    // Either label list can admit the caller; a grant with both lists empty admits nobody.
    if (any_matches(grant.webview_patterns, webview_label) ||
        any_matches(grant.window_patterns, window_label)) {
      kept.push_back(grant);
    }
  }
  // No applicable grant reads as refusal, so a returned list is never empty.
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace velmio
