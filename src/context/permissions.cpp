/*
 * Expands permission groups across catalogues and derives the names built around them.
 * expand_group runs an Expander, whose group and item recurse into each other. item resolves a
 * member to a catalogue and then to either a group, which is expanded in place, or a permission,
 * which is recorded once. The result holds pointers into the catalogue map, so that map must
 * outlive it and keep those entries.
 */
#include "context/permissions.h"

#include <algorithm>
#include <set>
#include <utility>

namespace velmio {
namespace {

std::string with_hyphens(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

struct Expander {
  const CatalogueMap& catalogues;
  std::vector<ReachedPermission> reached;
  // Keyed by catalogue and permission id, so a permission reached through several groups is
  // recorded only at its first occurrence.
  std::set<std::pair<std::string, std::string>> seen_permissions;
  // Holds the groups currently being expanded, innermost last. A group may appear again once its
  // expansion has finished, and it is then expanded again.
  std::vector<std::pair<std::string, std::string>> open_groups;  // for cycle detection

  Result<void> group(std::string_view catalogue_key, std::string_view group_id) {
    const auto catalogue = catalogues.find(std::string(catalogue_key));
    if (catalogue == catalogues.end()) {
      return Error{"no catalogue `" + std::string(catalogue_key) + "`"};
    }
    const PermissionGroup* found = find_group(catalogue->second, group_id);
    if (found == nullptr) {
      return Error{"no group `" + std::string(group_id) + "` in catalogue `" +
                   std::string(catalogue_key) + "`"};
    }
    const std::pair<std::string, std::string> id{std::string(catalogue_key), std::string(group_id)};
    if (std::find(open_groups.begin(), open_groups.end(), id) != open_groups.end()) {
      return Error{"group `" + id.second + "` of catalogue `" + id.first + "` contains itself"};
    }
    open_groups.push_back(id);
    for (const std::string& member : found->members) {
      // On failure the open group is not popped; expand_group discards the Expander, so the stale
      // stack is never read.
      if (auto reached_item = item(catalogue_key, member); !reached_item) return reached_item;
    }
    open_groups.pop_back();
    return success();
  }

  Result<void> item(std::string_view from_catalogue, std::string_view member) {
    const MemberRef ref = resolve_member(from_catalogue, member);
    const auto catalogue = catalogues.find(std::string(ref.catalogue));
    if (catalogue == catalogues.end()) {
      return Error{"member `" + std::string(member) + "` of catalogue `" +
                   std::string(from_catalogue) + "` names no catalogue"};
    }
    // A group takes precedence over a permission with the same identifier in that catalogue.
    if (find_group(catalogue->second, ref.identifier) != nullptr) {
      return group(ref.catalogue, ref.identifier);
    }
    const auto entry = catalogue->second.permissions.find(std::string(ref.identifier));
    if (entry == catalogue->second.permissions.end()) {
      return Error{"member `" + std::string(member) + "` of catalogue `" +
                   std::string(from_catalogue) + "` names no permission or group"};
    }
    if (seen_permissions.emplace(std::string(ref.catalogue), entry->first).second) {
      reached.push_back({std::string(ref.catalogue), &entry->second});
    }
    return success();
  }
};

}  // namespace

MemberRef resolve_member(std::string_view catalogue_key, std::string_view member) {
  // The last colon splits, so "core:app:default" gives catalogue "core:app" and identifier
  // "default". The returned views point into the arguments, which must outlive the result.
  const std::size_t colon = member.rfind(':');
  if (colon == std::string_view::npos) return {catalogue_key, member};
  return {member.substr(0, colon), member.substr(colon + 1)};
}

std::string allow_permission_id(std::string_view command) {
  return "allow-" + with_hyphens(command);
}

std::string deny_permission_id(std::string_view command) { return "deny-" + with_hyphens(command); }

std::string command_key(std::string_view catalogue_key, std::string_view command) {
  std::string_view module = catalogue_key;
  // Only the "core:" prefix is removed: "core:app" becomes "plugin:app|version", while the bare
  // "core" catalogue stays "plugin:core|version".
  if (module.starts_with(kCoreCataloguePrefix)) module.remove_prefix(kCoreCataloguePrefix.size());
  return "plugin:" + std::string(module) + "|" + std::string(command);
}

const PermissionGroup* find_group(const PluginPermissions& catalogue, std::string_view group_id) {
  // The id "default" prefers the default group; if there is none, it falls back to a named group
  // called "default".
  if (group_id == kDefaultGroupId && catalogue.default_group) return &*catalogue.default_group;
  const auto named = catalogue.named_groups.find(std::string(group_id));
  return named == catalogue.named_groups.end() ? nullptr : &named->second;
}

Result<std::vector<ReachedPermission>> expand_group(const CatalogueMap& catalogues,
                                                    std::string_view catalogue_key,
                                                    std::string_view group_id) {
  Expander expander{catalogues, {}, {}, {}};
  if (auto expanded = expander.group(catalogue_key, group_id); !expanded) return expanded.error();
  return std::move(expander.reached);
}

}  // namespace velmio
