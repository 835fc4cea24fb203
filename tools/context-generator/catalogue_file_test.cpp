/*
 * Tests read_catalogue on small catalogues built by helpers: one well-formed file, the dialog
 * alias exception, and a table of malformed files. Each malformed file must fail with a given
 * fragment of error text. A last test checks that collect_catalogues refuses a repeated key.
 */
#include "catalogue_file.h"

#include <gtest/gtest.h>

namespace velmio::generator {
namespace {

using Json = nlohmann::json;

// Always writes all three top-level members; the default list is empty unless given.
Json catalogue(const char* key, Json permissions, Json members = Json::array()) {
  return Json{
      {"catalogue", key}, {"default", std::move(members)}, {"permissions", std::move(permissions)}};
}

// The two identifiers are given apart from the command so that a case can misspell either one. The
// command lands in the list matching each side.
Json pair_for(const char* command, const char* allow_id, const char* deny_id) {
  return Json::array({{{"identifier", allow_id}, {"allow", {command}}},
                      {{"identifier", deny_id}, {"deny", {command}}}});
}

TEST(CatalogueFile, ReadsAWellFormedCatalogue) {
  const auto file = read_catalogue(
      catalogue("core:app", pair_for("bundle_type", "allow-bundle-type", "deny-bundle-type"),
                {"allow-bundle-type"}));
  // Streams the error message so that a failed assertion shows why reading failed.
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->key, "core:app");
  // default_group is reached through `->`, so this also expects read_catalogue to have set it,
  // with an empty description.
  EXPECT_EQ(file->catalogue.default_group->members, std::vector<std::string>{"allow-bundle-type"});
  EXPECT_EQ(file->catalogue.default_group->description, "");
  const PermissionEntry& deny = file->catalogue.permissions.at("deny-bundle-type");
  EXPECT_EQ(deny.denied_commands, std::vector<std::string>{"bundle_type"});
  EXPECT_TRUE(deny.allowed_commands.empty());
  // The reader never fills description, since a permission's only members are identifier, allow
  // and deny.
  EXPECT_FALSE(deny.description.has_value());
}

TEST(CatalogueFile, AcceptsTheDialogAskAndConfirmPermissions) {
  // message's own allow/deny pair is needed; otherwise the aliases fail the own-permissions check.
  Json permissions = pair_for("message", "allow-message", "deny-message");
  for (const char* name : {"ask", "confirm"}) {
    permissions.push_back({{"identifier", std::string("allow-") + name}, {"allow", {"message"}}});
    permissions.push_back({{"identifier", std::string("deny-") + name}, {"deny", {"message"}}});
  }
  const auto file = read_catalogue(catalogue("dialog", permissions));
  ASSERT_TRUE(file) << file.error().message;
  // 2 rule-spelled permissions plus 2 aliases times 2 sides gives 6.
  EXPECT_EQ(file->catalogue.permissions.size(), 6u);
}

struct BadCase {
  const char* name;
  Json file;
  // A fragment that must appear somewhere in the error message, not the whole message.
  const char* error;
};

class CatalogueFileErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(CatalogueFileErrors, BreakTheBuild) {
  const auto file = read_catalogue(GetParam().file);
  ASSERT_FALSE(file);
  // Matching by find lets a case name just the distinctive part, while the full message is printed
  // on failure.
  EXPECT_NE(file.error().message.find(GetParam().error), std::string::npos) << file.error().message;
}

// Appends each item of `extra`, so that two pair_for arrays or extra items join into one
// permission list.
Json with(Json permissions, Json extra) {
  for (auto& item : extra) permissions.push_back(item);
  return permissions;
}

// Each case stops at a different check. In IdentifierNamesAnotherCommand, "allow-nam" fails its
// spelling before deny-name is read. Repeated passes every item and fails when the second
// "allow-name" is stored. AskOutsideDialog uses catalogue "process", where no alias applies.
// NoDefaultGroup omits default and reports under key "x". The last lambda names each instance by
// its name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogueFileErrors,
    ::testing::Values(
        BadCase{"IdentifierNamesAnotherCommand",
                catalogue("core:app", pair_for("name", "allow-nam", "deny-name")),
                "expected `allow-name`"},
        BadCase{"UnderscoreInIdentifier",
                catalogue("core:app", pair_for("set_icon", "allow-set_icon", "deny-set-icon")),
                "expected `allow-set-icon`"},
        BadCase{"AllowPrefixDenies",
                catalogue("core:app",
                          Json::array({{{"identifier", "allow-name"}, {"deny", {"name"}}}})),
                "exactly one command"},
        BadCase{"TwoCommands",
                catalogue("core:app", Json::array({{{"identifier", "allow-name"},
                                                    {"allow", {"name", "version"}}}})),
                "exactly one command"},
        BadCase{"NoPrefix",
                catalogue("core:app",
                          Json::array({{{"identifier", "grant-name"}, {"allow", {"name"}}}})),
                "allow- or deny-"},
        BadCase{"MissingDeny",
                catalogue("core:app",
                          Json::array({{{"identifier", "allow-name"}, {"allow", {"name"}}}})),
                "has no `deny-name`"},
        BadCase{"Repeated",
                catalogue("core:app", with(pair_for("name", "allow-name", "deny-name"),
                                           pair_for("name", "allow-name", "deny-name"))),
                "given twice"},
        BadCase{"AskOutsideDialog",
                catalogue("process", with(pair_for("message", "allow-message", "deny-message"),
                                          Json::array({{{"identifier", "allow-ask"},
                                                        {"allow", {"message"}}}}))),
                "expected `allow-message`"},
        BadCase{"AliasWithoutItsCommand",
                catalogue("dialog",
                          Json::array({{{"identifier", "allow-ask"}, {"allow", {"message"}}}})),
                "has no permissions of its own"},
        BadCase{"NotACommandName",
                catalogue("core:app", pair_for("Name", "allow-Name", "deny-Name")),
                "is not a command name"},
        BadCase{"UnknownMember",
                catalogue("core:app", Json::array({{{"identifier", "allow-name"},
                                                    {"allow", {"name"}},
                                                    {"description", "x"}}})),
                "unknown member `description`"},
        BadCase{"NoDefaultGroup", Json{{"catalogue", "x"}, {"permissions", Json::array()}},
                "no default group"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CatalogueFile, CollectingRefusesAKeyGivenTwice) {
  std::vector<CatalogueFile> files;
  // An empty permission list and empty default list read without error, so dereferencing the
  // result is valid here.
  files.push_back(*read_catalogue(catalogue("process", Json::array())));
  files.push_back(*read_catalogue(catalogue("process", Json::array())));
  const auto map = collect_catalogues(std::move(files));
  ASSERT_FALSE(map);
  EXPECT_NE(map.error().message.find("`process` is defined twice"), std::string::npos);
}

}  // namespace
}  // namespace velmio::generator
