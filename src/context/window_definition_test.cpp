/*
 * Tests the window-definition reader against JSON snippets: absent keys must give the struct's
 * member initialisers, title-bar style and URL kind are picked from text, and structured settings
 * such as colours and identifiers parse into their types. Each malformed input must fail with the
 * offending key quoted in backticks. The last two tests tie the test context's configured window
 * to both the defaults and the project's configuration file, so a change on one side must be
 * mirrored on the other.
 */
#include "context/window_definition.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "testing/context_fixture.h"

namespace velmio {
namespace {

using Json = nlohmann::json;

// Parses the text and reads it, marking a failed read as a test failure with the reader's message;
// on failure it returns a default-built definition so the calling test can go on.
WindowDefinition read(const char* text) {
  const auto window = read_window_definition(Json::parse(text));
  EXPECT_TRUE(window) << window.error().message;
  return window ? *window : WindowDefinition{};
}

TEST(WindowReader, GivesTheDefaultsForAbsentKeys) {
  const WindowDefinition w = read(R"({"label": "main"})");
  EXPECT_EQ(w.width, 800);
  EXPECT_EQ(w.height, 600);
  EXPECT_FALSE(w.min_width.has_value());
  EXPECT_FALSE(w.min_height.has_value());
  EXPECT_EQ(w.url, WindowUrl{AppPathUrl{"index.html"}});
  EXPECT_EQ(w.title, kDefaultWindowTitle);
  EXPECT_TRUE(w.create);
  // Whole-struct equality with a default-built definition shows that an object holding only the
  // default label matches every member initialiser; the empty object then shows the label itself
  // defaults.
  EXPECT_EQ(w, WindowDefinition{});
  EXPECT_EQ(read("{}").label, "main");
}

TEST(WindowReader, ReadsTheTitleBarStyleInLowerCase) {
  EXPECT_EQ(read(R"({"titleBarStyle": "Overlay"})").title_bar_style, TitleBarStyle::Overlay);
  EXPECT_EQ(read(R"({"titleBarStyle": "TRANSPARENT"})").title_bar_style,
            TitleBarStyle::Transparent);
  // A name matching no style, such as "opaque", falls back to Visible instead of failing.
  EXPECT_EQ(read(R"({"titleBarStyle": "opaque"})").title_bar_style, TitleBarStyle::Visible);
}

struct UrlCase {
  const char* text;
  std::size_t kind;  // index into WindowUrl
};

class WindowUrlKinds : public ::testing::TestWithParam<UrlCase> {};

TEST_P(WindowUrlKinds, AreToldApartByScheme) {
  EXPECT_EQ(read_window_url(GetParam().text).index(), GetParam().kind) << GetParam().text;
}

// Kinds 0, 1 and 2 are AppPathUrl, ExternalUrl and CustomProtocolUrl; relative paths stay
// asset-store paths, and a custom scheme lands in 2 even with a localhost host.
INSTANTIATE_TEST_SUITE_P(Cases, WindowUrlKinds,
                         ::testing::Values(UrlCase{"index.html", 0}, UrlCase{"pages/a.html", 0},
                                           UrlCase{"https://example.com/", 1},
                                           UrlCase{"http://localhost:8787/", 1},
                                           UrlCase{"velmio://localhost/index.html", 2}));

TEST(WindowReader, ReadsTheStructuredSettings) {
  const WindowDefinition w = read(R"({
    "theme": "dark", "backgroundColor": "#11223344", "preventOverflow": {"width": 4, "height": 5},
    "trafficLightPosition": {"x": 1, "y": 2}, "minWidth": 300, "devtools": true,
    "scrollBarStyle": "fluentOverlay", "dataStoreIdentifier": [0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]
  })");
  EXPECT_EQ(w.theme, Theme::Dark);
  // The eight hex digits map pair by pair to red, green, blue and alpha; the three-element array
  // below leaves alpha at its initialiser of 255.
  EXPECT_EQ(w.background_color, (Color{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(w.prevent_overflow, PreventOverflow{(PreventOverflowMargin{4, 5})});
  EXPECT_EQ(w.traffic_light_position, (WindowPosition{1, 2}));
  EXPECT_EQ(w.min_width, 300);
  EXPECT_EQ(w.devtools, true);
  EXPECT_EQ(w.scroll_bar_style, ScrollBarStyle::FluentOverlay);
  EXPECT_EQ(w.data_store_identifier->at(15), 15);
  EXPECT_EQ(read(R"({"backgroundColor": [1, 2, 3]})").background_color, (Color{1, 2, 3, 255}));
}

class WindowReaderErrors : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(WindowReaderErrors, NameTheKey) {
  const auto window = read_window_definition(Json::parse(GetParam().first));
  ASSERT_FALSE(window);
  EXPECT_NE(window.error().message.find(GetParam().second), std::string::npos)
      << window.error().message;
}

// Each case pairs an input with text its error must contain: "minwidth" is an unknown key because
// keys are camel case, 300 does not fit a channel byte, and a top-level array fails before any key
// is looked at.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowReaderErrors,
    ::testing::Values(std::pair{R"({"width": "wide"})", "`width`"},
                      std::pair{R"({"minwidth": 3})", "`minwidth`"},
                      std::pair{R"({"theme": "blue"})", "`theme`"},
                      std::pair{R"({"backgroundColor": "#zz0000"})", "`backgroundColor`"},
                      std::pair{R"({"backgroundColor": [1, 2, 300]})", "`backgroundColor`"},
                      std::pair{R"({"url": 5})", "`url`"},
                      std::pair{R"({"proxyUrl": "not a url"})", "`proxyUrl`"},
                      std::pair{R"([])", "object"}));

TEST(MainWindow, IsTheConfiguredWindowWithEveryOtherSettingAtItsDefault) {
  const AppContext context = testing::build_test_context();
  ASSERT_EQ(context.config.windows.size(), 1u);
  const WindowDefinition& w = context.config.windows[0];

  WindowDefinition expected;  // the reader's defaults...
  // Only these five members differ from the defaults, so giving the configured window any other
  // setting makes this comparison fail.
  expected.title = "Velmio";  // ...except five settings
  expected.width = 1200;
  expected.height = 800;
  expected.min_width = 900;
  expected.min_height = 600;
  EXPECT_EQ(w, expected);

  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, WindowUrl{AppPathUrl{"index.html"}});
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_FALSE(w.max_height.has_value());
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.x.has_value());
  EXPECT_FALSE(w.y.has_value());
  EXPECT_TRUE(w.visible && w.focus && w.decorations && w.shadow && w.resizable);
  EXPECT_FALSE(w.always_on_top || w.transparent || w.use_https_scheme);
}

TEST(MainWindow, IsWrittenOutExactlyAsTheConfigurationReads) {
  std::ifstream file(VELMIO_SOURCE_DIR "/config/app.json");
  const Json config = Json::parse(file);
  // The file's first window goes through the same reader, so the context's window must equal what
  // the file says.
  const auto read_back = read_window_definition(config.at("windows").at(0));
  ASSERT_TRUE(read_back) << read_back.error().message;
  EXPECT_EQ(testing::build_test_context().config.windows.at(0), *read_back);
}

}  // namespace
}  // namespace velmio
