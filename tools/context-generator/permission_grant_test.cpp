/*
 * Tests grant resolution, table comparison and grant reading against a fixture of five catalogues.
 * The fixture is built through read_catalogue and collect_catalogues, so those readers are
 * exercised too. Each resolve test checks the exact sorted allowed and denied keys, or a fragment
 * of the error for a bad reference.
 */
#include "permission_grant.h"

#include <gtest/gtest.h>

#include "catalogue_file.h"

namespace velmio::generator {
namespace {

using Json = nlohmann::json;

// A small world: a core group over two modules, one plug-in, and a module with a deny member.
CatalogueMap fixture() {
  // Builds the two members "allow-<id>" and "deny-<id>", which allow and deny the one command `c`.
  const auto pair = [](const char* c, const char* id) {
    return Json::array({{{"identifier", std::string("allow-") + id}, {"allow", {c}}},
                        {{"identifier", std::string("deny-") + id}, {"deny", {c}}}});
  };
  // Concatenates two JSON arrays, for catalogues with several permission pairs.
  auto merge = [](Json a, const Json& b) {
    for (const auto& item : b) a.push_back(item);
    return a;
  };
  std::vector<CatalogueFile> files;
  for (const Json& file :
       {Json{{"catalogue", "core"},
             {"default", {"core:app:default", "core:menu:default"}},
             {"permissions", Json::array()}},
        Json{{"catalogue", "core:app"},
             {"default", {"allow-version", "allow-name"}},
             {"permissions", merge(merge(pair("version", "version"), pair("name", "name")),
                                   pair("app_hide", "app-hide"))}},
        Json{{"catalogue", "core:menu"},
             {"default", {"allow-remove-at", "allow-remove"}},
             {"permissions", merge(pair("remove", "remove"), pair("remove_at", "remove-at"))}},
        Json{{"catalogue", "dialog"},
             {"default", {"allow-open", "deny-save"}},
             {"permissions", merge(pair("open", "open"), pair("save", "save"))}},
        Json{{"catalogue", "loop"},
             {"default", {"loop:default"}},
             {"permissions", Json::array()}}}) {
    files.push_back(*read_catalogue(file));
  }
  return *collect_catalogues(std::move(files));
}

PermissionGrant grant_of(std::vector<std::string> permissions) {
  return PermissionGrant{{"main"}, {}, std::move(permissions)};
}

TEST(ResolveGrant, ExpandsGroupsIntoSortedCommandKeys) {
  // Here core:default reaches the app and menu defaults, giving name, version, remove and
  // remove_at. dialog:default allows open and denies save. app_hide is in no default group, so it
  // is absent. Keys for the "core:app" catalogue come out as "plugin:app|…".
  const auto resolved = resolve_grant(fixture(), grant_of({"core:default", "dialog:default"}));
  ASSERT_TRUE(resolved) << resolved.error().message;
  EXPECT_EQ(resolved->allowed_keys,
            (std::vector<std::string>{"plugin:app|name", "plugin:app|version", "plugin:dialog|open",
                                      "plugin:menu|remove", "plugin:menu|remove_at"}));
  EXPECT_EQ(resolved->denied_keys, std::vector<std::string>{"plugin:dialog|save"});
}

TEST(ResolveGrant, TakesSinglePermissionsToo) {
  // A reference with two colons resolves to catalogue "core:app" and a single permission, not a
  // group.
  const auto resolved = resolve_grant(fixture(), grant_of({"core:app:allow-app-hide"}));
  ASSERT_TRUE(resolved) << resolved.error().message;
  EXPECT_EQ(resolved->allowed_keys, std::vector<std::string>{"plugin:app|app_hide"});
}

class ResolveGrantErrors : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(ResolveGrantErrors, NameTheBadReference) {
  const auto resolved = resolve_grant(fixture(), grant_of({GetParam().first}));
  ASSERT_FALSE(resolved);
  EXPECT_NE(resolved.error().message.find(GetParam().second), std::string::npos)
      << resolved.error().message;
}

// Each case pairs a grant reference with a fragment its error message must contain.
INSTANTIATE_TEST_SUITE_P(Cases, ResolveGrantErrors,
                         ::testing::Values(std::pair{"allow-open", "names no catalogue"},
                                           std::pair{"tray:default", "no catalogue `tray`"},
                                           std::pair{"dialog:allow-print", "names no permission"},
                                           std::pair{"loop:default", "contains itself"}));

TEST(CompareWithTable, ListsWhatIsMissingAndWhatIsExtra) {
  const ResolvedGrant resolved{{"plugin:app|name", "plugin:app|version"}, {}};
  EXPECT_TRUE(compare_with_table(resolved, {"plugin:app|version", "plugin:app|name"}));
  // The repeated "name" triggers the duplicate message, alongside one missing key and one extra
  // key.
  const auto compared =
      compare_with_table(resolved, {"plugin:app|name", "plugin:app|exit", "plugin:app|name"});
  ASSERT_FALSE(compared);
  const std::string& mismatch = compared.error().message;
  EXPECT_NE(mismatch.find("in the table but not granted: plugin:app|exit"), std::string::npos);
  EXPECT_NE(mismatch.find("granted but not in the table: plugin:app|version"), std::string::npos);
  EXPECT_NE(mismatch.find("lists a command twice"), std::string::npos);
}

TEST(ReadGrant, AcceptsOnlyLocalContentForNamedWindows) {
  const auto grant = read_grant(
      Json::parse(R"({"windows": ["main"], "origin": "local", "permissions": ["core:default"]})"));
  ASSERT_TRUE(grant) << grant.error().message;
  EXPECT_EQ(grant->windows, std::vector<std::string>{"main"});
  // The three rejections cover a remote origin, a grant naming no window or web view, and the
  // unknown member "window".
  EXPECT_FALSE(read_grant(Json::parse(R"({"windows": ["main"], "origin": "remote"})")));
  EXPECT_FALSE(read_grant(Json::parse(R"({"permissions": ["core:default"]})")));
  EXPECT_FALSE(read_grant(Json::parse(R"({"windows": ["main"], "window": ["x"]})")));
}

}  // namespace
}  // namespace velmio::generator
