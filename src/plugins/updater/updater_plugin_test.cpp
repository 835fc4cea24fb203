/*
 * Tests the settings check of the updater plug-in and its refusal to build an updater without
 * endpoints. A parameterised suite merges each case's extra keys into minimal settings. Each case
 * then expects either acceptance with every endpoint kept or the insecure-endpoint message.
 */
#include "plugins/updater/updater_plugin.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "context/app_context.h"
#include "framework/app_core.h"

namespace velmio {
namespace {

struct TransportCase {
  std::string name;
  nlohmann::json extra;  // merged into the settings
  std::vector<std::string> endpoints;
  bool accepted;
  // Shows each case's name in test output instead of its raw bytes.
  friend void PrintTo(const TransportCase& c, std::ostream* out) { *out << c.name; }
};

class UpdaterTransport : public ::testing::TestWithParam<TransportCase> {};

TEST_P(UpdaterTransport, EndpointsMustBeHttpsUnlessTheDangerousSwitchIsOn) {
  // A pubkey is set because the settings reader refuses settings without one.
  nlohmann::json settings{{"endpoints", GetParam().endpoints}, {"pubkey", "a2V5"}};
  // Cases written with {} leave extra as JSON null, which is not merged.
  if (GetParam().extra.is_object()) settings.update(GetParam().extra);
  auto validated = validated_updater_settings(&settings);
  if (GetParam().accepted) {
    ASSERT_TRUE(validated.has_value()) << validated.error().message;
    EXPECT_EQ(validated->endpoints.size(), GetParam().endpoints.size());
  } else {
    ASSERT_FALSE(validated.has_value());
    EXPECT_EQ(validated.error().message, kInsecureEndpointMessage);
  }
}

// Both the camel-case and the hyphenated switch names are accepted, a switch set to false counts
// as off, one insecure endpoint among secure ones is refused, and an empty list passes this check.
INSTANTIATE_TEST_SUITE_P(
    Updater, UpdaterTransport,
    ::testing::Values(TransportCase{"https", {}, {"https://velmio.app/updates/latest.json"}, true},
                      TransportCase{"http", {}, {"http://velmio.app/updates/latest.json"}, false},
                      TransportCase{"one_of_two_http",
                                    {},
                                    {"https://velmio.app/updates/latest.json",
                                     "http://mirror.example/l.json"},
                                    false},
                      TransportCase{"other_scheme", {}, {"ftp://velmio.app/latest.json"}, false},
                      TransportCase{"http_with_switch",
                                    {{"dangerousInsecureTransportProtocol", true}},
                                    {"http://velmio.app/updates/latest.json"},
                                    true},
                      TransportCase{"http_with_hyphenated_switch",
                                    {{"dangerous-insecure-transport-protocol", true}},
                                    {"http://velmio.app/updates/latest.json"},
                                    true},
                      TransportCase{"http_with_switch_off",
                                    {{"dangerousInsecureTransportProtocol", false}},
                                    {"http://velmio.app/updates/latest.json"},
                                    false},
                      TransportCase{"no_endpoints", {}, {}, true}),
    [](const auto& info) { return info.param.name; });

TEST(UpdaterSettings, MissingOrMalformedSettingsAreRefused) {
  // Refused: no settings at all, settings without pubkey, and endpoints given as a string instead
  // of a list.
  EXPECT_FALSE(validated_updater_settings(nullptr).has_value());
  const nlohmann::json no_key{{"endpoints", {"https://velmio.app/updates/latest.json"}}};
  EXPECT_FALSE(validated_updater_settings(&no_key).has_value());
  const nlohmann::json not_a_list{{"endpoints", "https://velmio.app/"}, {"pubkey", "a2V5"}};
  EXPECT_FALSE(validated_updater_settings(&not_a_list).has_value());
}

TEST(UpdaterPlugin, GivesTheUpdateTaskAnUpdaterOnlyWhenThereAreEndpoints) {
  auto core = std::make_shared<skiff::detail::AppCore>(*context_thread_body(AssetStore{}));
  const skiff::AppHandle app(core);
  // Uses the updater settings from the application's own configuration, which must list endpoints
  // for the first updater to be built.
  nlohmann::json settings = core->context.config.plugins.at("updater");

  UpdaterPlugin shipped;
  // updater() also needs the running program's path and a temporary directory, so this part
  // depends on the test process itself.
  ASSERT_TRUE(shipped.initialize({app, &settings}).has_value());
  auto updater = shipped.updater(app);
  EXPECT_TRUE(updater.has_value()) << updater.error().message;

  // An empty endpoints array still passes initialize; only updater() refuses it.
  settings["endpoints"] = nlohmann::json::array();
  UpdaterPlugin without_endpoints;
  ASSERT_TRUE(without_endpoints.initialize({app, &settings}).has_value());
  auto refused = without_endpoints.updater(app);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Updater does not have any endpoints set.");
}

}  // namespace
}  // namespace velmio
