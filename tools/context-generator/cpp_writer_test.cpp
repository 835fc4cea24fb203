/*
 * Checks that write_context_source writes each enumerated window or packaging setting as a lookup
 * of its text in the setting's table, not as a raw value. Every config is paired with empty
 * catalogues and grants, so only the configuration part of the source matters.
 */
#include "cpp_writer.h"

#include <gtest/gtest.h>

#include "context/window_definition.h"

namespace velmio::generator {
namespace {

using Json = nlohmann::json;

// Empty catalogue map, grant and resolved grant, so the source varies only with `config`.
std::string written_source(const BuildConfig& config) {
  return write_context_source(config, CatalogueMap{}, PermissionGrant{}, ResolvedGrant{});
}

// A window setting as the configuration gives it, and the line the generated source sets it with:
// the choice's text looked up in the table the reader read it with.
struct WrittenChoice {
  const char* key;
  const char* text;
  const char* line;
};

class WrittenChoices : public testing::TestWithParam<WrittenChoice> {};

TEST_P(WrittenChoices, NameTheReadValueByItsText) {
  // The window is read from a one-member JSON object; its other settings are whatever
  // read_window_definition leaves by default.
  const auto window = read_window_definition(Json{{GetParam().key, GetParam().text}});
  ASSERT_TRUE(window) << window.error().message;
  BuildConfig config;
  config.windows.push_back(*window);
  const std::string source = written_source(config);
  EXPECT_NE(source.find(GetParam().line), std::string::npos) << source;
}

// Per the cases, "Overlay" must be written as "overlay", and the unrecognised "unknown" must come
// out as "visible".
INSTANTIATE_TEST_SUITE_P(
    Settings, WrittenChoices,
    testing::Values(
        WrittenChoice{"theme", "dark", "window.theme = kThemes.value(\"dark\");"},
        // Read leniently, written as the table names it.
        WrittenChoice{"titleBarStyle", "Overlay",
                      "window.title_bar_style = kTitleBarStyles.value(\"overlay\");"},
        WrittenChoice{"titleBarStyle", "unknown",
                      "window.title_bar_style = kTitleBarStyles.value(\"visible\");"},
        WrittenChoice{"scrollBarStyle", "fluentOverlay",
                      "window.scroll_bar_style = kScrollBarStyles.value(\"fluentOverlay\");"},
        WrittenChoice{"backgroundThrottling", "suspend",
                      "window.background_throttling = kThrottlingPolicies.value(\"suspend\");"},
        WrittenChoice{"onNewWindow", "deny",
                      "window.on_new_window = kNewWindowPolicies.value(\"deny\");"}));

TEST(WrittenSource, NamesTheRuntimeModeByItsText) {
  BuildConfig config;
  // Set directly on the config, so no reading is involved.
  config.webview_runtime_mode = WebviewRuntimeMode::OfflineInstaller;
  EXPECT_NE(written_source(config).find("config.packaging.windows.webview_runtime_mode = "
                                        "kWebviewRuntimeModes.value(\"offlineInstaller\");"),
            std::string::npos);
}

}  // namespace
}  // namespace velmio::generator
