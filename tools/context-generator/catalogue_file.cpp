/*
 * Turns a parsed catalogue JSON object into a CatalogueFile, and gathers several such files into
 * one map. read_catalogue first checks the file's own members and its default list. It then hands
 * each permission item to read_permission, which judges that item alone. Last, it checks the
 * catalogue as a whole: every rule-spelled command needs both an allow and a deny permission, and
 * every alias must name such a command. The first failure is returned as an Error naming the
 * catalogue and, where known, the permission.
 */
#include "catalogue_file.h"

#include <map>
#include <set>

namespace velmio::generator {
namespace {

using Json = nlohmann::json;

// One accepted exception to the spelling rule: in catalogue `catalogue`, the identifier tail
// `name` may stand for `command`.
struct Alias {
  std::string_view catalogue;
  std::string_view name;     // as the identifier spells it
  std::string_view command;  // the command it stands for
};
// The dialog plug-in's ask and confirm boxes are message boxes with other buttons.
constexpr Alias kAliases[] = {{"dialog", "ask", "message"}, {"dialog", "confirm", "message"}};

// Accepts lowercase ASCII letters, digits and single underscores that neither start nor end the
// name. "set_icon" and "v2" pass, while "Name", "_x", "x_", "a__b" and the empty name fail.
bool is_command_name(std::string_view name) {
  if (name.empty() || name.front() == '_' || name.back() == '_') return false;
  // Starts at 0 so that the first character never counts as following an underscore.
  char previous = 0;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok || (c == '_' && previous == '_')) return false;
    previous = c;
  }
  return true;
}

// Fails on a non-array or on the first non-text item, with `what` prefixing the message; an empty
// array yields an empty list.
Result<std::vector<std::string>> text_list(const Json& value, const std::string& what) {
  if (!value.is_array()) return Error{what + " must be a list of texts"};
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) return Error{what + " must be a list of texts"};
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Whether `identifier` (after its allow-/deny- prefix) spells `command` by the rule or by an
// accepted alias of the catalogue.
bool spells(std::string_view catalogue, std::string_view name, std::string_view command) {
  // The six characters cut off are "allow-", so a deny- identifier's tail is checked against the
  // same tail. As the tests expect, "bundle_type" gives "bundle-type", so "deny-bundle-type"
  // passes.
  if (allow_permission_id(command).substr(6) == name) return true;
  for (const Alias& alias : kAliases) {
    if (alias.catalogue == catalogue && alias.name == name && alias.command == command) {
      return true;
    }
  }
  return false;
}

// Checks run in a fixed order: the identifier, the member names and lists, the prefix, the
// one-command rule, the command name, and last the spelling. So an earlier fault hides later ones.
Result<PermissionEntry> read_permission(const std::string& catalogue, const Json& item) {
  if (!item.is_object() || !item.contains("identifier") || !item["identifier"].is_string()) {
    return Error{"catalogue `" + catalogue + "`: a permission without an identifier"};
  }
  PermissionEntry entry;
  entry.permission_id = item["identifier"].get<std::string>();
  const std::string where =
      "catalogue `" + catalogue + "`, permission `" + entry.permission_id + "`";
  for (const auto& [key, value] : item.items()) {
    if (key == "identifier") continue;
    // Any other key, such as "description", is rejected.
    if (key != "allow" && key != "deny") return Error{where + ": unknown member `" + key + "`"};
    auto commands = text_list(value, where + ": `" + key + "`");
    if (!commands) return commands.error();
    (key == "allow" ? entry.allowed_commands : entry.denied_commands) = std::move(*commands);
  }

  const std::string& id = entry.permission_id;
  const bool allow = id.starts_with("allow-");
  const bool deny = id.starts_with("deny-");
  if (!allow && !deny) return Error{where + ": identifier must begin with allow- or deny-"};
  const std::vector<std::string>& own = allow ? entry.allowed_commands : entry.denied_commands;
  const std::vector<std::string>& other = allow ? entry.denied_commands : entry.allowed_commands;
  // "allow-name" with only {"deny": ["name"]} has an empty own list and fails here (test
  // AllowPrefixDenies); so does an allow list of two commands.
  if (own.size() != 1 || !other.empty()) {
    return Error{where + ": must " + (allow ? "allow" : "deny") +
                 " exactly one command and nothing else"};
  }
  if (!is_command_name(own.front())) {
    return Error{where + ": `" + own.front() + "` is not a command name"};
  }
  // 6 and 5 are the lengths of "allow-" and "deny-".
  const std::string_view name = std::string_view(id).substr(allow ? 6 : 5);
  if (!spells(catalogue, name, own.front())) {
    return Error{
        where + ": identifier does not match its command `" + own.front() + "` (expected `" +
        (allow ? allow_permission_id(own.front()) : deny_permission_id(own.front())) + "`)"};
  }
  return entry;
}

}  // namespace

Result<CatalogueFile> read_catalogue(const nlohmann::json& file) {
  if (!file.is_object() || !file.contains("catalogue") || !file["catalogue"].is_string()) {
    return Error{"a catalogue file needs a text member `catalogue`"};
  }
  CatalogueFile out;
  out.key = file["catalogue"].get<std::string>();
  // Unknown top-level members are reported before a missing default group.
  for (const auto& [key, value] : file.items()) {
    if (key != "catalogue" && key != "default" && key != "permissions") {
      return Error{"catalogue `" + out.key + "`: unknown member `" + key + "`"};
    }
  }
  // The default list must be present, even if empty; its members are only checked to be texts, not
  // to name permissions of this catalogue.
  if (!file.contains("default")) {
    return Error{"catalogue `" + out.key + "`: no default group"};
  }
  auto members = text_list(file["default"], "catalogue `" + out.key + "`: `default`");
  if (!members) return members.error();
  out.catalogue.default_group =
      PermissionGroup{std::string(kDefaultGroupId), "", std::move(*members)};

  // A missing `permissions` member counts as an empty list.
  const Json permissions = file.value("permissions", Json::array());
  if (!permissions.is_array()) {
    return Error{"catalogue `" + out.key + "`: `permissions` must be a list"};
  }
  // Which commands have their allow and their deny permission, by the rule's spelling.
  std::map<std::string, std::pair<bool, bool>> sides;
  for (const auto& item : permissions) {
    auto entry = read_permission(out.key, item);
    if (!entry) return entry.error();
    // read_permission left exactly one command on the identifier's own side, so front() is that
    // command.
    const bool allow = entry->permission_id.starts_with("allow-");
    const std::string& command =
        allow ? entry->allowed_commands.front() : entry->denied_commands.front();
    // Only identifiers spelled exactly by the rule mark a side. Alias entries such as dialog's
    // "allow-ask" pass read_permission but leave `sides` untouched, so they cannot stand in for
    // the command's own pair.
    if (entry->permission_id ==
        (allow ? allow_permission_id(command) : deny_permission_id(command))) {
      (allow ? sides[command].first : sides[command].second) = true;
    }
    // Copied because *entry, and with it permission_id, is moved into the map while the error text
    // may still need the id.
    std::string id = entry->permission_id;
    if (!out.catalogue.permissions.emplace(id, std::move(*entry)).second) {
      return Error{"catalogue `" + out.key + "`: permission `" + id + "` is given twice"};
    }
  }
  // A lone "allow-name" leaves sides["name"] as {true, false}, and the error names the missing
  // "deny-name".
  for (const auto& [command, has] : sides) {
    if (!has.first || !has.second) {
      return Error{"catalogue `" + out.key + "`: command `" + command + "` has no `" +
                   (has.first ? deny_permission_id(command) : allow_permission_id(command)) + "`"};
    }
  }
  // Aliases must stand for a command the catalogue really has.
  for (const auto& [id, entry] : out.catalogue.permissions) {
    // Each entry has exactly one non-empty list, so front() is its single command.
    const auto& commands =
        entry.allowed_commands.empty() ? entry.denied_commands : entry.allowed_commands;
    // A dialog catalogue holding only "allow-ask" has an empty `sides`, so its alias fails here
    // (test AliasWithoutItsCommand).
    if (!sides.contains(commands.front())) {
      return Error{"catalogue `" + out.key + "`: permission `" + id + "` names the command `" +
                   commands.front() + "`, which has no permissions of its own"};
    }
  }
  return out;
}

Result<CatalogueMap> collect_catalogues(std::vector<CatalogueFile> files) {
  CatalogueMap catalogues;
  for (CatalogueFile& file : files) {
    // Copied because file.key is moved into emplace before the error text needs it. With an empty
    // vector the result is an empty map.
    std::string key = file.key;
    if (!catalogues.emplace(std::move(file.key), std::move(file.catalogue)).second) {
      return Error{"catalogue `" + key + "` is defined twice"};
    }
  }
  return catalogues;
}

}  // namespace velmio::generator
