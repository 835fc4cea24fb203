// The allowed-command table, match_grants and the call decision.

#include "context/access_policy.h"

#include <gtest/gtest.h>

#include "testing/context_fixture.h"

namespace velmio {
namespace {

// One context is built on first use and shared by every test here; the static keeps the returned
// reference valid.
const AccessAuthority& authority() {
  static const AppContext context = testing::build_test_context();
  return context.access_authority;
}

// Takes the compiled pattern straight from the result, which assumes every source used here
// compiles.
LabelPattern pattern(const char* source) { return *LabelPattern::compile(source); }

// Pins the shape of the generated table. Each key has a single local grant limited to window
// "main", with no web view patterns and no scope, and there are no denials, scopes or app-command
// checks. The first and last keys show the map's lexical order.
TEST(CommandTable, HoldsOneLocalMainGrantForEachOfOneHundredSixKeys) {
  const CommandGrantMap& allowed = authority().allowed_grants();
  ASSERT_EQ(allowed.size(), 106u);
  EXPECT_EQ(allowed.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(allowed.rbegin()->first, "plugin:window|title");
  for (const auto& [key, grants] : allowed) {
    SCOPED_TRACE(key);
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<LocalContent>(grants[0].origin));
    ASSERT_EQ(grants[0].window_patterns.size(), 1u);
    EXPECT_EQ(grants[0].window_patterns[0].source(), "main");
    EXPECT_TRUE(grants[0].webview_patterns.empty());
    EXPECT_FALSE(grants[0].scope_ref.has_value());
  }
  EXPECT_TRUE(authority().denied_grants().empty());
  EXPECT_TRUE(authority().scopes_by_ref().empty());
  EXPECT_TRUE(authority().scopes_by_name().empty());
  EXPECT_FALSE(authority().check_app_commands());
}

// One match_grants call: the command text, the caller's window label, whether the caller is
// remote, and the expected answer. `name` becomes the test's name.
struct GrantCase {
  const char* name;
  const char* command;
  const char* window;
  bool remote;
  bool granted;
};

class MatchGrants : public ::testing::TestWithParam<GrantCase> {};

TEST_P(MatchGrants, AnswersTheCall) {
  const GrantCase& c = GetParam();
  // No grant in the built table is remote, so every remote case here expects refusal.
  const CallerOrigin origin = c.remote ? CallerOrigin::remote_content("https://example.com/")
                                       : CallerOrigin::local_content();
  // The web view label is fixed. Since no built grant has web view patterns, only the window label
  // decides.
  const auto grants = authority().match_grants(c.command, c.window, "main", origin);
  EXPECT_EQ(grants.has_value(), c.granted);
  if (grants) {
    EXPECT_EQ(grants->size(), 1u);
  }
}

// Lookups are exact and case-sensitive. A different label case, a longer or empty label, hyphens
// for underscores, a trailing space or a prefix of a key all fail, while keys present in the table
// pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchGrants,
    ::testing::Values(
        GrantCase{"WindowTitleFromMain", "plugin:window|title", "main", false, true},
        GrantCase{"RemoteContent", "plugin:window|title", "main", true, false},
        GrantCase{"LabelInOtherCase", "plugin:app|version", "Main", false, false},
        GrantCase{"LongerLabel", "plugin:app|version", "main2", false, false},
        GrantCase{"EmptyLabel", "plugin:app|version", "", false, false},
        GrantCase{"FrameworkVersion", "plugin:app|the_skiff_version", "main", false, true},
        GrantCase{"HyphensForUnderscores", "plugin:app|bundle-type", "main", false, false},
        GrantCase{"CorePrefixInKey", "plugin:core:app|version", "main", false, false},
        GrantCase{"TrailingSpace", "plugin:app|version ", "main", false, false},
        GrantCase{"MenuRemove", "plugin:menu|remove", "main", false, true},
        GrantCase{"MenuRemoveAt", "plugin:menu|remove_at", "main", false, true},
        GrantCase{"PrefixOfAKey", "plugin:menu|remove_a", "main", false, false},
        GrantCase{"UngrantedWindowClose", "plugin:window|close", "main", false, false},
        GrantCase{"UngrantedAppHide", "plugin:app|app_hide", "main", false, false},
        GrantCase{"AppExitIsNotProcessExit", "plugin:app|exit", "main", false, false},
        GrantCase{"ProcessExit", "plugin:process|exit", "main", false, true},
        GrantCase{"DialogMessage", "plugin:dialog|message", "main", false, true},
        GrantCase{"NoAskCommand", "plugin:dialog|ask", "main", false, false},
        GrantCase{"TrayIsGranted", "plugin:tray|new", "main", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A table built by hand, for the rules this build's table does not exercise.
AccessAuthority hand_made_authority() {
  // Three keys: one both allowed and denied, one admitting by web view pattern, and one with a
  // remote grant beside a local one.
  CommandGrantTable table;
  // Fields in order: origin, window patterns, web view patterns, scope reference.
  table.allowed_grants["plugin:a|both"].push_back({LocalContent{}, {pattern("main")}, {}, {}});
  // The denial's window is "other", yet denials match by origin alone, so it still refuses a
  // "main" caller.
  table.denied_grants["plugin:a|both"].push_back({LocalContent{}, {pattern("other")}, {}, {}});
  table.allowed_grants["plugin:a|panel"].push_back(
      {LocalContent{}, {pattern("main")}, {pattern("panel-*")}, {}});
  const std::string site = "https://example.com/*";
  // The remote grant carries its source text and a compiled copy; origin_matches reads only the
  // compiled one.
  table.allowed_grants["plugin:a|remote"].push_back(
      {RemoteContent{site, std::make_shared<const LabelPattern>(pattern(site.c_str()))},
       {pattern("*")},
       {},
       {}});
  // A second, local grant on the same key, so the caller's origin picks which of the two comes
  // back.
  table.allowed_grants["plugin:a|remote"].push_back({LocalContent{}, {pattern("main")}, {}, {}});
  table.scopes_by_ref[7] = ScopeValues{};
  return AccessAuthority({}, std::move(table));
}

TEST(MatchGrantsRules, DenialWinsWhateverTheLabels) {
  const AccessAuthority a = hand_made_authority();
  EXPECT_FALSE(a.match_grants("plugin:a|both", "main", "main", CallerOrigin::local_content()));
}

TEST(MatchGrantsRules, WebviewPatternsAlsoAdmitACaller) {
  const AccessAuthority a = hand_made_authority();
  // Window "other" matches nothing, so admission must come from the web view, and "panel" alone
  // does not match "panel-*".
  EXPECT_TRUE(a.match_grants("plugin:a|panel", "other", "panel-1", CallerOrigin::local_content()));
  EXPECT_FALSE(a.match_grants("plugin:a|panel", "other", "panel", CallerOrigin::local_content()));
}

TEST(MatchGrantsRules, OriginsSelectWhichGrantsApply) {
  const AccessAuthority a = hand_made_authority();
  // Labels "x" pass the remote grant's "*" but not the local grant's "main", so exactly the remote
  // grant is returned.
  const auto remote = a.match_grants("plugin:a|remote", "x", "x",
                                     CallerOrigin::remote_content("https://example.com/page"));
  ASSERT_TRUE(remote);
  ASSERT_EQ(remote->size(), 1u);
  EXPECT_TRUE(std::holds_alternative<RemoteContent>(remote->front().origin));
  EXPECT_FALSE(a.match_grants("plugin:a|remote", "x", "x",
                              CallerOrigin::remote_content("https://evil.example/page")));
  // From local content only the local grant applies, and it needs window "main".
  const auto local = a.match_grants("plugin:a|remote", "main", "x", CallerOrigin::local_content());
  ASSERT_TRUE(local);
  EXPECT_TRUE(std::holds_alternative<LocalContent>(local->front().origin));
}

TEST(SplitPluginCommand, TakesThePluginAndTheCommandName) {
  EXPECT_EQ(split_plugin_command("plugin:window|title"), (PluginCommandName{"window", "title"}));
  EXPECT_EQ(split_plugin_command("plugin:a|b|c"), (PluginCommandName{"a", "b"}));
  EXPECT_EQ(split_plugin_command("plugin:solo"), (PluginCommandName{"solo", ""}));
  // Without the exact "plugin:" prefix, a text is an application command even when it contains
  // '|'.
  EXPECT_EQ(split_plugin_command("window|title"), std::nullopt);
  EXPECT_EQ(split_plugin_command("greet"), std::nullopt);
}

TEST(CommandDecision, RefusesWithTheWholeTextAndDispatchesGrantedCalls) {
  // "plugin:window|close" is not a key, so even local content is refused, and the message carries
  // the whole text.
  const auto refused = decide_command_call(authority(), "plugin:window|close", "main", "main",
                                           CallerOrigin::local_content());
  EXPECT_EQ(refused.outcome, CommandDecision::Outcome::Refused);
  EXPECT_EQ(refused.message, "Command plugin:window|close not allowed by ACL");

  // A granted key is refused from remote content because its only grant is local.
  const auto remote = decide_command_call(authority(), "plugin:window|title", "main", "main",
                                          CallerOrigin::remote_content("https://x.example/"));
  EXPECT_EQ(remote.outcome, CommandDecision::Outcome::Refused);
  EXPECT_EQ(remote.message, "Command plugin:window|title not allowed by ACL");

  const auto granted = decide_command_call(authority(), "plugin:dialog|message", "main", "main",
                                           CallerOrigin::local_content());
  EXPECT_EQ(granted.outcome, CommandDecision::Outcome::PluginCommand);
  EXPECT_EQ(granted.plugin, "dialog");
  EXPECT_EQ(granted.command, "message");
  EXPECT_EQ(granted.grants.size(), 1u);
}

TEST(CommandDecision, ChecksApplicationCommandsOnlyFromRemoteContent) {
  // "greet" has no key, yet local content reaches the application unchecked because the table does
  // not ask for checks.
  const auto local =
      decide_command_call(authority(), "greet", "main", "main", CallerOrigin::local_content());
  EXPECT_EQ(local.outcome, CommandDecision::Outcome::AppCommand);
  EXPECT_EQ(local.command, "greet");
  EXPECT_TRUE(local.grants.empty());

  // Remote content forces the check, and the missing key refuses the call.
  const auto remote = decide_command_call(authority(), "greet", "main", "main",
                                          CallerOrigin::remote_content("https://x.example/"));
  EXPECT_EQ(remote.outcome, CommandDecision::Outcome::Refused);
  EXPECT_EQ(remote.message, "Command greet not allowed by ACL");
}

TEST(CommandDecision, NotFoundNamesThePluginCommandAloneOrTheWholeAppCommand) {
  EXPECT_EQ(command_not_found_message("plugin:tray|new"), "Command new not found");
  EXPECT_EQ(command_not_found_message("greet"), "Command greet not found");
}

struct CallerCase {
  std::string address;
  bool local;
};

class ClassifyCaller : public ::testing::TestWithParam<CallerCase> {};

TEST_P(ClassifyCaller, TellsLocalFromRemoteContent) {
  // The base address has a different scheme and host from the asset origin, so each of the three
  // local routes can be hit separately.
  const LocalContentRule rule{"http", "velmio.localhost", "https://app.example/base/", {"asset"}};
  const CallerOrigin origin = classify_caller(GetParam().address, rule);
  EXPECT_EQ(origin.kind == CallerOrigin::Kind::Local, GetParam().local) << GetParam().address;
  if (!GetParam().local) {
    // A remote origin carries the page address unchanged for matching remote grants.
    EXPECT_EQ(origin.address, GetParam().address);
  }
}

// Each local route is paired with near misses: a mixed-case address, the wrong scheme, the asset
// host as the prefix of a longer host, "basement" beside the base path, another port, an unknown
// custom protocol and unparsable text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyCaller,
    ::testing::Values(CallerCase{"http://velmio.localhost/index.html", true},
                      CallerCase{"HTTP://Velmio.LocalHost/", true},
                      CallerCase{"https://velmio.localhost/", false},
                      CallerCase{"http://velmio.localhost.evil.example/", false},
                      CallerCase{"http://evil.example/", false},
                      CallerCase{"https://app.example/base/page", true},
                      CallerCase{"https://app.example/base/", true},
                      CallerCase{"https://app.example/basement", false},
                      CallerCase{"https://app.example:444/base/page", false},
                      CallerCase{"http://asset.localhost/x.png", true},
                      CallerCase{"http://other.localhost/", false},
                      CallerCase{"not an address", false},
                      // Everything after a NUL would go unread.
                      CallerCase{std::string("http://velmio.localhost\0.evil/", 30), false}));

}  // namespace
}  // namespace velmio
