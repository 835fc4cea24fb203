// The thirteen permission catalogues as the built context holds them.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "context/permissions.h"
#include "testing/context_fixture.h"

namespace velmio {
namespace {

// Built once on first use and shared by every test below; function-local static initialization
// runs only once.
const AppContext& context() {
  static const AppContext built = testing::build_test_context();
  return built;
}

const CatalogueMap& catalogues() { return context().access_authority.catalogues(); }

// Maps each default-group member to its first allowed command, e.g. "allow-version" to "version".
// at() throws if a member is not a permission of the same catalogue, so this is used only for
// catalogues whose members are their own identifiers, not for "core".
std::vector<std::string> commands_of_members(const std::string& key) {
  std::vector<std::string> out;
  const PluginPermissions& catalogue = catalogues().at(key);
  for (const std::string& member : catalogue.default_group->members) {
    out.push_back(catalogue.permissions.at(member).allowed_commands.at(0));
  }
  return out;
}

// Iteration order is byte order of the keys: "core" comes before every "core:…" key because a
// prefix sorts first, and all of them come before "dialog".
TEST(Catalogues, AreTheThirteenKeysInByteOrder) {
  std::vector<std::string> keys;
  for (const auto& [key, catalogue] : catalogues()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu",
                                      "core:path", "core:resources", "core:tray", "core:webview",
                                      "core:window", "dialog", "process", "updater"}));
}

// Expected shape of one catalogue: its permission and member counts, its first and last
// identifiers in key order, and its first and last members in the given order.
struct Shape {
  const char* key;
  std::size_t permissions;
  std::size_t members;
  const char* first_permission;
  const char* last_permission;
  const char* first_member;
  const char* last_member;
};

class CatalogueShape : public ::testing::TestWithParam<Shape> {};

// Permissions are compared by their smallest and largest keys, while members are compared by
// position, because the group keeps its given order.
TEST_P(CatalogueShape, HasItsCountsEndsAndMemberOrder) {
  const Shape& s = GetParam();
  const PluginPermissions& catalogue = catalogues().at(s.key);
  ASSERT_TRUE(catalogue.default_group);
  const std::vector<std::string>& members = catalogue.default_group->members;
  EXPECT_EQ(catalogue.permissions.size(), s.permissions);
  EXPECT_EQ(members.size(), s.members);
  // "core" has no permissions of its own, so begin() would equal end() and its ends are not read.
  if (s.permissions > 0) {
    EXPECT_EQ(catalogue.permissions.begin()->first, s.first_permission);
    EXPECT_EQ(catalogue.permissions.rbegin()->first, s.last_permission);
  }
  EXPECT_EQ(members.front(), s.first_member);
  EXPECT_EQ(members.back(), s.last_member);
}

// Permission counts are twice the command counts, because each command has an allow and a deny
// entry; for example core:app has 36 entries for 18 commands, of which 8 are allowed by its
// default group. "dialog" has 10 entries for the five names ask, confirm, message, open and save.
INSTANTIATE_TEST_SUITE_P(
    All, CatalogueShape,
    ::testing::Values(
        Shape{"core", 0, 9, "", "", "core:path:default", "core:tray:default"},
        Shape{"core:app", 36, 8, "allow-app-hide", "deny-version", "allow-version",
              "allow-supports-multiple-windows"},
        Shape{"core:event", 8, 4, "allow-emit", "deny-unlisten", "allow-listen", "allow-emit-to"},
        Shape{"core:image", 10, 5, "allow-from-bytes", "deny-size", "allow-new", "allow-size"},
        Shape{"core:menu", 44, 22, "allow-append", "deny-text", "allow-new", "allow-set-icon"},
        Shape{"core:path", 18, 9, "allow-basename", "deny-resolve-external-bin",
              "allow-resolve-directory", "allow-is-absolute"},
        Shape{"core:resources", 2, 1, "allow-close", "deny-close", "allow-close", "allow-close"},
        Shape{"core:tray", 32, 16, "allow-get-by-id", "deny-show-menu", "allow-new",
              "allow-set-icon-with-as-template"},
        Shape{"core:webview", 36, 4, "allow-clear-all-browsing-data", "deny-webview-size",
              "allow-get-all-webviews", "allow-internal-toggle-devtools"},
        Shape{"core:window", 158, 28, "allow-activity-name", "deny-unminimize",
              "allow-get-all-windows", "allow-internal-toggle-maximize"},
        Shape{"dialog", 10, 3, "allow-ask", "deny-save", "allow-message", "allow-open"},
        Shape{"process", 4, 2, "allow-exit", "deny-restart", "allow-exit", "allow-restart"},
        Shape{"updater", 8, 4, "allow-check", "deny-install", "allow-check",
              "allow-download-and-install"}),
    [](const auto& info) {
      // Test names in gtest may hold only letters, digits and underscores, so "core:app" becomes
      // "core_app".
      std::string name = info.param.key;
      std::replace(name.begin(), name.end(), ':', '_');
      return name;
    });

// Sums of the per-catalogue counts above: 0+36+8+10+44+18+2+32+36+158+10+4+8 = 366 permissions and
// 9+8+4+5+22+9+1+16+4+28+3+2+4 = 115 members.
TEST(Catalogues, TotalThreeHundredSixtySixPermissionsAndOneHundredFifteenMembers) {
  std::size_t permissions = 0;
  std::size_t members = 0;
  for (const auto& [key, catalogue] : catalogues()) {
    permissions += catalogue.permissions.size();
    // Dereferences default_group without a check, relying on every catalogue having one, as
    // CatalogueShape asserts.
    members += catalogue.default_group->members.size();
  }
  EXPECT_EQ(permissions, 366u);
  EXPECT_EQ(members, 115u);
}

// Members keep their given order rather than sorted order: core:app's group starts with
// allow-version, although its smallest permission key is allow-app-hide.
TEST(Catalogues, KeepTheGivenMemberOrders) {
  EXPECT_EQ(catalogues().at("core").default_group->members,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(commands_of_members("core:app"),
            (std::vector<std::string>{"version", "name", "the_skiff_version", "identifier",
                                      "bundle_type", "register_listener", "remove_listener",
                                      "supports_multiple_windows"}));
  EXPECT_EQ(commands_of_members("core:tray"),
            (std::vector<std::string>{
                "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                "set_title", "set_visible", "set_temp_dir_path", "set_icon_templated",
                "set_native_icon", "set_show_menu_on_left_click", "set_show_menu_on_right_click",
                "show_menu", "set_icon_as_template", "set_icon_with_as_template"}));
  EXPECT_EQ(commands_of_members("core:webview"),
            (std::vector<std::string>{"get_all_webviews", "webview_position", "webview_size",
                                      "internal_toggle_devtools"}));
  EXPECT_EQ(commands_of_members("core:window"),
            (std::vector<std::string>{"get_all_windows",    "scale_factor",
                                      "inner_position",     "outer_position",
                                      "inner_size",         "outer_size",
                                      "is_fullscreen",      "is_minimized",
                                      "is_maximized",       "is_focused",
                                      "is_decorated",       "is_resizable",
                                      "is_maximizable",     "is_minimizable",
                                      "is_closable",        "is_visible",
                                      "is_enabled",         "title",
                                      "current_monitor",    "primary_monitor",
                                      "monitor_from_point", "available_monitors",
                                      "cursor_position",    "theme",
                                      "is_always_on_top",   "activity_name",
                                      "scene_identifier",   "internal_toggle_maximize"}));
  EXPECT_EQ(commands_of_members("dialog"), (std::vector<std::string>{"message", "save", "open"}));
  EXPECT_EQ(commands_of_members("updater"),
            (std::vector<std::string>{"check", "download", "install", "download_and_install"}));
}

// In "dialog", the ask and confirm identifiers are aliases whose command is "message", so they do
// not follow the identifier rule.
bool is_dialog_alias(const std::string& catalogue, const std::string& id) {
  return catalogue == "dialog" &&
         (id == "allow-ask" || id == "allow-confirm" || id == "deny-ask" || id == "deny-confirm");
}

// Every entry's key equals its permission_id, all optional fields are empty, and an allow- entry
// holds exactly one allowed command and no denied ones (the reverse for deny-). Every identifier
// except the dialog aliases is derived from its command by allow_permission_id or
// deny_permission_id.
TEST(Catalogues, EveryEntryFollowsTheIdentifierRuleAndSharedValues) {
  for (const auto& [key, catalogue] : catalogues()) {
    SCOPED_TRACE(key);
    EXPECT_EQ(catalogue.default_group->group_id, "default");
    EXPECT_EQ(catalogue.default_group->description, "");
    EXPECT_TRUE(catalogue.named_groups.empty());
    EXPECT_FALSE(catalogue.scope_schema.has_value());
    for (const auto& [id, entry] : catalogue.permissions) {
      SCOPED_TRACE(id);
      EXPECT_EQ(entry.permission_id, id);
      // Commands use underscores, but identifiers use hyphens, e.g. set_visible_on_all_workspaces
      // is filed as allow-set-visible-on-all-workspaces.
      EXPECT_EQ(id.find('_'), std::string::npos);
      EXPECT_FALSE(entry.description.has_value());
      EXPECT_FALSE(entry.allowed_scopes.has_value());
      EXPECT_FALSE(entry.denied_scopes.has_value());
      EXPECT_FALSE(entry.target_platforms.has_value());
      EXPECT_FALSE(entry.entry_version.has_value());
      const bool allow = id.starts_with("allow-");
      const auto& own = allow ? entry.allowed_commands : entry.denied_commands;
      const auto& other = allow ? entry.denied_commands : entry.allowed_commands;
      // An ASSERT here, so own.front() below is never read from an empty list; a failure ends the
      // whole test.
      ASSERT_EQ(own.size(), 1u);
      EXPECT_TRUE(other.empty());
      if (is_dialog_alias(key, id)) {
        EXPECT_EQ(own.front(), "message");
      } else {
        EXPECT_EQ(id, allow ? allow_permission_id(own.front()) : deny_permission_id(own.front()));
      }
    }
    // Default groups grant only: no member is a deny- entry. The "core" members start with "core:"
    // and so also pass.
    for (const std::string& member : catalogue.default_group->members) {
      EXPECT_FALSE(member.starts_with("deny-")) << member;
    }
  }
}

// Lookups are exact: the underscore spelling, a catalogue-qualified identifier, or an unknown
// group name finds nothing.
TEST(Catalogues, LookupsFindOnlyExactIdentifiersAndTheDefaultGroup) {
  const PluginPermissions& app = catalogues().at("core:app");
  const auto& fetch = app.permissions.at("allow-fetch-data-store-identifiers");
  EXPECT_EQ(fetch.allowed_commands, std::vector<std::string>{"fetch_data_store_identifiers"});
  EXPECT_TRUE(fetch.denied_commands.empty());
  const auto& deny_emit_to = catalogues().at("core:event").permissions.at("deny-emit-to");
  EXPECT_EQ(deny_emit_to.denied_commands, std::vector<std::string>{"emit_to"});
  EXPECT_TRUE(deny_emit_to.allowed_commands.empty());
  EXPECT_EQ(catalogues()
                .at("core:window")
                .permissions.at("allow-set-visible-on-all-workspaces")
                .allowed_commands,
            std::vector<std::string>{"set_visible_on_all_workspaces"});

  EXPECT_FALSE(app.permissions.contains("allow-bundle_type"));  // "_" where the rule writes "-"
  EXPECT_FALSE(catalogues().at("core:window").permissions.contains("allow-set_title"));
  EXPECT_TRUE(catalogues().at("core").permissions.empty());
  // The "core:tray:" prefix belongs in members of "core", not in the keys of the tray catalogue
  // itself.
  EXPECT_FALSE(catalogues().at("core:tray").permissions.contains("core:tray:allow-new"));
  // find_group returns a pointer, null for a group the catalogue does not have.
  EXPECT_NE(find_group(app, "default"), nullptr);
  EXPECT_EQ(find_group(app, "admin"), nullptr);
  // Identifiers are unique per catalogue only: each allow-new allows its own module's command.
  for (const char* key : {"core:image", "core:menu", "core:tray"}) {
    EXPECT_EQ(catalogues().at(key).permissions.at("allow-new").allowed_commands,
              std::vector<std::string>{"new"});
  }
}

// Ask and confirm exist only as permission identifiers: both grant or deny "message", and no entry
// in any catalogue names an "ask" or "confirm" command.
TEST(Catalogues, NoCatalogueHasAnAskOrConfirmCommand) {
  const auto& dialog = catalogues().at("dialog").permissions;
  for (const char* id : {"allow-ask", "allow-confirm", "allow-message"}) {
    EXPECT_EQ(dialog.at(id).allowed_commands, std::vector<std::string>{"message"});
  }
  for (const char* id : {"deny-ask", "deny-confirm", "deny-message"}) {
    EXPECT_EQ(dialog.at(id).denied_commands, std::vector<std::string>{"message"});
  }
  for (const auto& [key, catalogue] : catalogues()) {
    for (const auto& [id, entry] : catalogue.permissions) {
      for (const auto* list : {&entry.allowed_commands, &entry.denied_commands}) {
        for (const std::string& command : *list) {
          EXPECT_NE(command, "ask");
          EXPECT_NE(command, "confirm");
        }
      }
    }
  }
}

// A member written as catalogue and group, such as "core:app:default", resolves into that
// catalogue; a plain identifier resolves inside the catalogue that names it.
TEST(Catalogues, MembersResolveIntoTheirCatalogues) {
  EXPECT_EQ(resolve_member("core", "core:app:default"), (MemberRef{"core:app", "default"}));
  EXPECT_EQ(resolve_member("core:app", "allow-version"), (MemberRef{"core:app", "allow-version"}));
}

// "core" default reaches each sub-catalogue's default group: 8+4+5+22+9+1+16+4+28 = 97 allow
// permissions. The set proves that none is reached twice.
TEST(Catalogues, CoreDefaultReachesNinetySevenDistinctAllowPermissions) {
  const auto reached = expand_group(catalogues(), "core", "default");
  ASSERT_TRUE(reached) << reached.error().message;
  EXPECT_EQ(reached->size(), 97u);
  std::set<std::pair<std::string, std::string>> distinct;
  for (const ReachedPermission& p : *reached) {
    EXPECT_TRUE(p.entry->permission_id.starts_with("allow-")) << p.entry->permission_id;
    EXPECT_TRUE(p.entry->denied_commands.empty());
    distinct.emplace(p.catalogue, p.entry->permission_id);
  }
  EXPECT_EQ(distinct.size(), reached->size());
}

// The four top-level defaults give 97 + 3 + 2 + 4 = 106 commands, each allow entry holding one
// command. These must be exactly the keys of the allowed-grant table, compared through
// command_key.
TEST(Catalogues, DefaultGroupsExpandToExactlyTheAllowedCommandTable) {
  std::set<std::string> expanded;
  for (const char* key : {"core", "dialog", "process", "updater"}) {
    const auto reached = expand_group(catalogues(), key, "default");
    ASSERT_TRUE(reached) << reached.error().message;
    for (const ReachedPermission& p : *reached) {
      EXPECT_TRUE(p.entry->denied_commands.empty());
      for (const std::string& command : p.entry->allowed_commands) {
        expanded.insert(command_key(p.catalogue, command));
      }
    }
  }
  std::set<std::string> table;
  for (const auto& [key, grants] : context().access_authority.allowed_grants()) table.insert(key);
  EXPECT_EQ(expanded.size(), 106u);
  EXPECT_EQ(expanded, table);
}

}  // namespace
}  // namespace velmio
