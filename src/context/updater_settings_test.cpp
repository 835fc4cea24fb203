/*
 * Tests the updater settings against the configuration built into the program and against
 * hand-written JSON. A shared test context supplies the plug-in entries, whose endpoint, install
 * mode and public key are compared with what the source tree holds. read_updater_settings is
 * checked to accept both key spellings and apply defaults. Bad input must be refused with a
 * message that names the offending key.
 */
#include "context/updater_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/context_fixture.h"

namespace velmio {
namespace {

using Json = nlohmann::json;

const AppConfig& config() {
  // The context is built on the first call only and is shared by every test through the
  // function-local static.
  static const AppContext context = testing::build_test_context();
  return context.config;
}

// A small standard-alphabet base64 decoder used only by these tests.
std::string base64_decode(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    // Decoding stops at the first padding character.
    if (c == '=') break;
    bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
    // Each character adds six bits, and once eight or more are pending the top byte is written.
    // For example, "QQ" gives 16, then 16 shifted by six OR 16 = 1040 with count 12; (1040 >> 4) &
    // 0xFF = 65, which is 'A', leaving count 4. Bits shifted past 32 are lost, but only the lowest
    // count bits are ever read.
    if ((count += 6) >= 8) out.push_back(static_cast<char>((bits >> (count -= 8)) & 0xFF));
  }
  return out;
}

TEST(PluginSettings, HoldOnlyTheUpdater) {
  // Only the updater plug-in carries settings in the built configuration.
  EXPECT_EQ(config().plugins.size(), 1u);
  EXPECT_TRUE(config().plugins.contains("updater"));
  EXPECT_FALSE(config().plugins.contains("dialog"));
  EXPECT_FALSE(config().plugins.contains("process"));
}

TEST(PluginSettings, UpdaterObjectHoldsEndpointKeyAndInstallMode) {
  const Json& updater = config().plugins.at("updater");
  // Only endpoints, pubkey and windows are configured, so none of the switches appear.
  ASSERT_EQ(updater.size(), 3u);
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const std::string endpoint = updater.at("endpoints").at(0).get<std::string>();
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/updates/latest.json"));
  EXPECT_EQ(updater.at("windows"), Json({{"installMode", "passive"}}));

  // The key is the key file's text in base64, not the decoded key.
  const std::string pubkey = updater.at("pubkey").get<std::string>();
  EXPECT_EQ(pubkey.size(), 152u);
  // The path is the macro's text joined with the literal, so it points into the source tree, not
  // the build directory.
  std::ifstream file(VELMIO_SOURCE_DIR "/config/update-signing.pub", std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  // The decoded text must match the key file byte for byte, including its comment line.
  EXPECT_EQ(base64_decode(pubkey), text.str());
  EXPECT_TRUE(text.str().starts_with("untrusted comment: minisign public key"));
}

TEST(UpdaterSettingsReader, ReadsTheBuiltSettings) {
  const auto settings = read_updater_settings(config().plugins.at("updater"));
  ASSERT_TRUE(settings) << settings.error().message;
  ASSERT_EQ(settings->endpoints.size(), 1u);
  EXPECT_EQ(settings->endpoints[0].scheme(), "https");
  EXPECT_EQ(settings->windows.install_mode, InstallMode::Passive);
  EXPECT_TRUE(settings->windows.installer_args.empty());
  // The built configuration sets no switch, so each one reads as false.
  EXPECT_FALSE(settings->dangerous_insecure_transport_protocol ||
               settings->dangerous_accept_invalid_certs ||
               settings->dangerous_accept_invalid_hostnames || settings->require_signed_version ||
               settings->allow_downgrades);
}

TEST(UpdaterSettingsReader, AcceptsHyphenatedAndCamelCaseKeys) {
  // The same settings spelled each way must give identical results.
  for (const char* text : {
           R"({"pubkey": "k", "windows": {"install-mode": "quiet", "installer-args": ["/x"]},
               "allow-downgrades": true, "require-signed-version": true,
               "dangerous-insecure-transport-protocol": true,
               "dangerous-accept-invalid-certs": true, "dangerous-accept-invalid-hostnames": true})",
           R"({"pubkey": "k", "windows": {"installMode": "quiet", "installerArgs": ["/x"]},
               "allowDowngrades": true, "requireSignedVersion": true,
               "dangerousInsecureTransportProtocol": true,
               "dangerousAcceptInvalidCerts": true, "dangerousAcceptInvalidHostnames": true})"}) {
    const auto s = read_updater_settings(Json::parse(text));
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->windows.install_mode, InstallMode::Quiet);
    EXPECT_EQ(s->windows.installer_args, std::vector<std::string>{"/x"});
    EXPECT_TRUE(s->allow_downgrades && s->require_signed_version &&
                s->dangerous_insecure_transport_protocol && s->dangerous_accept_invalid_certs &&
                s->dangerous_accept_invalid_hostnames);
  }
  // An object with only pubkey is the smallest accepted input.
  const auto minimal = read_updater_settings(Json::parse(R"({"pubkey": "k"})"));
  ASSERT_TRUE(minimal);
  EXPECT_TRUE(minimal->endpoints.empty());
  EXPECT_EQ(minimal->windows.install_mode, InstallMode::Passive);
}

class UpdaterSettingsErrors : public ::testing::TestWithParam<std::pair<const char*, const char*>> {
};

TEST_P(UpdaterSettingsErrors, NameTheKey) {
  const auto s = read_updater_settings(Json::parse(GetParam().first));
  ASSERT_FALSE(s);
  // Only a substring is required, so the rest of the wording may change freely.
  EXPECT_NE(s.error().message.find(GetParam().second), std::string::npos) << s.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterSettingsErrors,
    ::testing::Values(
        std::pair{R"({})", "`pubkey`"},
        std::pair{R"({"pubkey": "k", "allowDowngrades": true, "allow-downgrades": false})",
                  "`allowDowngrades`"},
        std::pair{R"({"pubkey": "k", "allowDowngrade": true})", "`allowDowngrade`"},
        std::pair{R"({"pubkey": "k", "windows": {"installMode": "Passive"}})", "`installMode`"},
        std::pair{R"({"pubkey": "k", "endpoints": ["no address"]})", "no address"},
        std::pair{R"({"pubkey": "k", "endpoints": "https://a.example/"})", "`endpoints`"},
        std::pair{R"({"pubkey": "k", "requireSignedVersion": "yes"})", "`requireSignedVersion`"}));

}  // namespace
}  // namespace velmio
