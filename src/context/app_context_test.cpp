/*
 * Checks the context built from the program's constants: package identity, build settings, the two
 * members left absent, the owned asset source and the icon. A build whose icon fails to load still
 * succeeds without one, and the context thread's body yields the whole context, including its
 * 106-entry grant table. A parameterized suite spoils one parsed text at a time and expects the
 * build to stop with the parser's error.
 */
#include "context/app_context.h"

#include <gtest/gtest.h>

#include "testing/context_fixture.h"

namespace velmio {
namespace {

using testing::build_test_context;
using testing::FakeIconLoader;

TEST(PackageIdentity, NamesVelmioAtVersion010) {
  const AppContext context = build_test_context();
  const PackageIdentity& p = context.package_info;
  EXPECT_EQ(p.name, "Velmio");
  EXPECT_EQ(p.version, (SemVer{0, 1, 0, {}, {}}));
  EXPECT_EQ(p.authors, "");
  EXPECT_NE(p.authors.data(), nullptr);  // an empty text, not an absent one
  // Pins the description's exact length, while the two find calls check only parts of its content.
  EXPECT_EQ(p.description.size(), 22u);
  EXPECT_NE(p.description.find("Velmio"), std::string_view::npos);
  EXPECT_NE(p.description.find("Skiff"), std::string_view::npos);
  EXPECT_EQ(p.package_name, "velmio-desktop");
}

TEST(AppContext, HoldsTheBuildSettings) {
  const AppContext context = build_test_context();
  const AppConfig& c = context.config;
  EXPECT_EQ(c.identifier, "com.corvastelin.velmio");
  EXPECT_EQ(c.product_name, "Velmio");
  EXPECT_EQ(c.version, "0.1.0");
  ASSERT_TRUE(c.dev_server_url);
  EXPECT_EQ(c.dev_server_url->scheme(), "http");
  EXPECT_EQ(c.dev_server_url->host(), "localhost");
  EXPECT_EQ(c.dev_server_url->path(), "/");
  EXPECT_EQ(c.frontend_dist, "../../web/dist");
  EXPECT_EQ(c.packaging.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                         "icons/128x128@2x.png", "icons/icon.icns",
                                                         "icons/icon.ico"}));
  // Any mode but Fixed means no runtime folder of the application is set at start-up.
  EXPECT_NE(c.packaging.windows.webview_runtime_mode, WebviewRuntimeMode::Fixed);
  // With no policy, pages are served unchanged and the store's script hashes are never asked for.
  EXPECT_FALSE(c.security.content_security_policy.has_value());
  EXPECT_FALSE(c.security.freeze_prototype || c.security.expose_global_api ||
               c.security.file_protocol);
}

TEST(AppContext, LeavesMembersThreeAndSevenAbsentAndOwnsTheAssets) {
  const AppContext context = build_test_context();
  EXPECT_FALSE(context.extra_bytes.has_value());
  EXPECT_FALSE(context.extra_list.has_value());
  ASSERT_NE(context.assets, nullptr);
  // The source contract requires setup before any request, so it is called before reading, even
  // though the embedded source's setup does nothing.
  context.assets->setup();
  EXPECT_FALSE(context.assets->read_asset("/no-such-file"));
  ASSERT_TRUE(context.default_window_icon);
  EXPECT_EQ(context.default_window_icon->rgba, (std::vector<std::uint8_t>{255, 0, 0, 255}));
}

TEST(AppContext, GoesOnWithoutAnIconWhenItDoesNotLoad) {
  // The loader is given an error instead of pixels, so the icon load fails; the build must still
  // succeed with the icon absent.
  const FakeIconLoader missing(Error{"no resource 32512"});
  auto context = build_app_context(AssetStore{}, built_in_context_texts(), missing);
  ASSERT_TRUE(context);
  EXPECT_FALSE(context->default_window_icon.has_value());
}

TEST(AppContext, ContextThreadBodyReturnsTheWholeContext) {
  const AppContext context = context_thread_body(AssetStore{}).value();
  EXPECT_EQ(context.package_info.name, "Velmio");
  // Matches the 106 distinct commands that the default groups expand to in the catalogue checks.
  EXPECT_EQ(context.access_authority.allowed_grants().size(), 106u);
}

// One failing case: a name for the generated test and the three texts, with exactly one of them
// made invalid.
struct StopCase {
  const char* name;
  ContextTexts texts;
};

class ContextBuildStop : public ::testing::TestWithParam<StopCase> {};

// A failed parse part-way (the address first, the version after the icon, a pattern once the
// catalogues exist) stops the build with the parser's error and yields no context.
TEST_P(ContextBuildStop, StopsWithTheParsersError) {
  // The icon loads here, so the failure comes only from the spoiled text and not from the icon
  // path.
  const FakeIconLoader icons(testing::one_red_pixel());
  auto context = build_app_context(AssetStore{}, GetParam().texts, icons);
  ASSERT_FALSE(context);
  const std::string& message = context.error().message;
  // The prefix is written out literally, so this also pins the text of kUnwrapFailure together
  // with the ": " separator.
  EXPECT_TRUE(message.starts_with("called `Result::unwrap()` on an `Err` value: ")) << message;
  // Longer than the prefix plus the two separator characters, so the parser's own error must be
  // non-empty.
  EXPECT_GT(message.size(), kUnwrapFailure.size() + 2) << message;
}

// The address lacks a scheme, the first version has two parts, the second is not numeric, and the
// pattern ends in a backslash; each case name becomes its test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContextBuildStop,
    ::testing::Values(StopCase{"BadAddress", {"localhost:8787", "0.1.0", {"main"}}},
                      StopCase{"BadVersion", {"http://localhost:8787/", "0.1", {"main"}}},
                      StopCase{"NotAVersion", {"http://localhost:8787/", "x.y.z", {"main"}}},
                      StopCase{"BadPattern", {"http://localhost:8787/", "0.1.0", {"main\\"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmio
