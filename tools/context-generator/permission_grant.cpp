/*
 * Reads the permission grant JSON, resolves its references through the catalogue map into command
 * keys, and checks the allowed keys against an expected table. read_grant only checks the shape of
 * the file and does no catalogue lookup; resolve_grant expands groups and single permissions into
 * sorted allowed and denied keys; compare_with_table consumes the allowed ones.
 */
#include "permission_grant.h"

#include <algorithm>
#include <set>

namespace velmio::generator {
namespace {

using Json = nlohmann::json;

// A missing key yields an empty list. A present value that is not an array, or that holds a
// non-string item, fails with an error naming the key.
Result<std::vector<std::string>> text_list(const Json& file, const char* key) {
  const auto bad = Error{"permission grant: `" + std::string(key) + "` must be a list of texts"};
  if (!file.contains(key)) return std::vector<std::string>{};
  if (!file[key].is_array()) return bad;
  std::vector<std::string> out;
  for (const auto& item : file[key]) {
    if (!item.is_string()) return bad;
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Copies the set into a vector, keeping the set's sorted order with duplicates already gone.
std::vector<std::string> sorted(const std::set<std::string>& keys) {
  return {keys.begin(), keys.end()};  // std::set<std::string> is already byte-wise ordered
}

}  // namespace

Result<PermissionGrant> read_grant(const nlohmann::json& file) {
  if (!file.is_object()) return Error{"permission grant must be an object"};
  // Unknown members are rejected before anything else is read, so a misspelt key such as "window"
  // fails instead of being ignored.
  for (const auto& [key, value] : file.items()) {
    if (key != "windows" && key != "webviews" && key != "origin" && key != "permissions") {
      return Error{"permission grant: unknown member `" + key + "`"};
    }
  }
  // A missing origin counts as "local"; any other value, including a non-string, is rejected.
  if (file.value("origin", Json("local")) != Json("local")) {
    return Error{"permission grant: only \"local\" content can be granted"};
  }
  PermissionGrant grant;
  auto windows = text_list(file, "windows");
  if (!windows) return windows.error();
  auto webviews = text_list(file, "webviews");
  if (!webviews) return webviews.error();
  auto permissions = text_list(file, "permissions");
  if (!permissions) return permissions.error();
  // The permissions list may be empty, but at least one window or web view must be named.
  if (windows->empty() && webviews->empty()) {
    return Error{"permission grant: names no window or web view"};
  }
  grant.windows = std::move(*windows);
  grant.webviews = std::move(*webviews);
  grant.permissions = std::move(*permissions);
  return grant;
}

Result<ResolvedGrant> resolve_grant(const CatalogueMap& catalogues, const PermissionGrant& grant) {
  std::set<std::string> allowed;
  std::set<std::string> denied;
  for (const std::string& reference : grant.permissions) {
    // Resolving against an empty current catalogue means every reference must be qualified:
    // "allow-open" yields no catalogue and fails.
    const MemberRef ref = resolve_member("", reference);
    if (ref.catalogue.empty()) {
      return Error{"permission grant: `" + reference + "` names no catalogue"};
    }
    const auto catalogue = catalogues.find(std::string(ref.catalogue));
    if (catalogue == catalogues.end()) {
      return Error{"permission grant: no catalogue `" + std::string(ref.catalogue) + "`"};
    }
    std::vector<ReachedPermission> reached;
    // When an identifier names both a group and a permission, the group is expanded.
    if (find_group(catalogue->second, ref.identifier) != nullptr) {
      auto expanded = expand_group(catalogues, ref.catalogue, ref.identifier);
      if (!expanded) return Error{"permission grant: " + expanded.error().message};
      reached = std::move(*expanded);
    } else {
      const auto entry = catalogue->second.permissions.find(std::string(ref.identifier));
      if (entry == catalogue->second.permissions.end()) {
        return Error{"permission grant: `" + reference + "` names no permission or group"};
      }
      // A single permission is reached directly and points into the catalogue map, so the map must
      // outlive `reached`.
      reached.push_back({catalogue->first, &entry->second});
    }
    // The sets absorb keys reached through several references. A command can land in both allowed
    // and denied, since nothing here removes one from the other.
    for (const ReachedPermission& permission : reached) {
      for (const std::string& command : permission.entry->allowed_commands) {
        allowed.insert(command_key(permission.catalogue, command));
      }
      for (const std::string& command : permission.entry->denied_commands) {
        denied.insert(command_key(permission.catalogue, command));
      }
    }
  }
  return ResolvedGrant{sorted(allowed), sorted(denied)};
}

Result<void> compare_with_table(const ResolvedGrant& resolved,
                                const std::vector<std::string>& table) {
  // Comparing sizes finds repeats: the table {name, exit, name} makes a set of 2 against 3
  // entries. Against granted {name, version}, it also reports exit as missing and version as
  // extra.
  const std::set<std::string> expected(table.begin(), table.end());
  const std::set<std::string> actual(resolved.allowed_keys.begin(), resolved.allowed_keys.end());
  std::string message;
  if (expected.size() != table.size()) message += "\n  the table lists a command twice";
  for (const std::string& key : expected) {
    if (!actual.contains(key)) message += "\n  in the table but not granted: " + key;
  }
  for (const std::string& key : actual) {
    if (!expected.contains(key)) message += "\n  granted but not in the table: " + key;
  }
  if (message.empty()) return success();
  return Error{"the permission grant and the allowed-command table disagree:" + message};
}

}  // namespace velmio::generator
