#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmio {

enum class TargetPlatform : std::uint8_t { Linux, MacOs, Windows, Android, Ios };

// One permission: the commands it allows or denies.
struct PermissionEntry {
  std::string permission_id;  // "allow-version"
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<nlohmann::json>> allowed_scopes;
  std::optional<std::vector<nlohmann::json>> denied_scopes;
  std::optional<std::vector<TargetPlatform>> target_platforms;
  std::optional<std::uint64_t> entry_version;  // never zero when present

  friend bool operator==(const PermissionEntry&, const PermissionEntry&) = default;
};

// A named set of permissions. Unlike an entry's, a group's description is always present.
struct PermissionGroup {
  std::string group_id;
  std::string description;
  // In their given order. A member without a colon names an item of the same catalogue;
  // "core:app:default" names the group `default` of the catalogue `core:app`.
  std::vector<std::string> members;

  friend bool operator==(const PermissionGroup&, const PermissionGroup&) = default;
};

// The permission catalogue of one framework module or plug-in. std::map orders its text keys
// byte-wise, a prefix first.
struct PluginPermissions {
  std::optional<PermissionGroup> default_group;
  std::map<std::string, PermissionEntry> permissions;
  std::map<std::string, PermissionGroup> named_groups;
  std::optional<nlohmann::json> scope_schema;

  friend bool operator==(const PluginPermissions&, const PluginPermissions&) = default;
};

// Catalogue key ("core:app", "dialog") to catalogue.
using CatalogueMap = std::map<std::string, PluginPermissions>;

inline constexpr std::string_view kDefaultGroupId = "default";
inline constexpr std::string_view kCoreCatalogue = "core";
inline constexpr std::string_view kCoreCataloguePrefix = "core:";

// The catalogue and identifier a group member names, read from inside catalogue `catalogue_key`.
struct MemberRef {
  std::string_view catalogue;
  std::string_view identifier;
  friend bool operator==(const MemberRef&, const MemberRef&) = default;
};
MemberRef resolve_member(std::string_view catalogue_key, std::string_view member);

// "allow-" or "deny-" and the command name with every "_" written as "-".
std::string allow_permission_id(std::string_view command);
std::string deny_permission_id(std::string_view command);

// The key under which pages call a catalogue's command: "plugin:app|version" for `core:app`,
// "plugin:dialog|message" for `dialog`.
std::string command_key(std::string_view catalogue_key, std::string_view command);

// A permission reached by expanding a group, with the catalogue that holds it.
struct ReachedPermission {
  std::string catalogue;
  const PermissionEntry* entry;
};

// Replaces every member that names a group by that group's members, recursively, and every
// member that names a permission by the permission. Each permission is reported once, at its first
// occurrence. A member that names nothing, or a group that contains itself, is an error.
Result<std::vector<ReachedPermission>> expand_group(const CatalogueMap& catalogues,
                                                    std::string_view catalogue_key,
                                                    std::string_view group_id);

// The group `group_id` of a catalogue: its default group or one of its named groups.
const PermissionGroup* find_group(const PluginPermissions& catalogue, std::string_view group_id);

}  // namespace velmio
