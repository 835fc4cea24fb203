/*
 * Tests the configuration reader on the project's own config/app.json and on copies of it with one
 * value changed. Each error case sets one JSON pointer or removes a top-level member, and reading
 * must fail with a message naming the setting. The base64 encoder and the minisign key check are
 * tested on standard vectors and on the project's key file.
 */
#include "build_config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "context/updater_settings.h"

namespace velmio::generator {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Also the folder that read_build_config resolves the updater's pubkeyFile against.
const fs::path kConfigDir = fs::path(VELMIO_SOURCE_DIR) / "config";

Json project_config() {
  std::ifstream file(kConfigDir / "app.json");
  return Json::parse(file);
}

TEST(Base64, MatchesTheStandardVectors) {
  // RFC 4648, section 10.
  for (auto [in, out] : {std::pair{"", ""},
                         {"f", "Zg=="},
                         {"fo", "Zm8="},
                         {"foo", "Zm9v"},
                         {"foob", "Zm9vYg=="},
                         {"fooba", "Zm9vYmE="},
                         {"foobar", "Zm9vYmFy"}}) {
    EXPECT_EQ(base64_encode(in), out) << in;
  }
}

TEST(BuildConfig, ReadsTheProjectConfigurationAndEmbedsTheKeyFile) {
  const auto config = read_build_config(project_config(), kConfigDir);
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->windows.size(), 1u);
  const Json& updater = config->plugins.at("updater");
  EXPECT_FALSE(updater.contains("pubkeyFile"));
  // 152 base64 characters means a key file of 112 to 114 bytes, which ties the test to the
  // project's key file.
  EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
  EXPECT_TRUE(read_updater_settings(updater));
}

class BuildConfigErrors
    : public ::testing::TestWithParam<std::tuple<const char*, Json, const char*>> {};

TEST_P(BuildConfigErrors, BreakTheBuild) {
  const auto& [pointer, value, message] = GetParam();
  Json config = project_config();
  // A discarded value means remove; substr(1) strips the leading slash, so this form works only
  // for a top-level member such as "/identifier".
  if (value.is_discarded()) {
    config.erase(std::string(pointer).substr(1));
  } else {
    // Assigning through a JSON pointer replaces the value or adds the member, so "/unknown"
    // creates a new top-level setting.
    config[Json::json_pointer(pointer)] = value;
  }
  const auto read = read_build_config(config, kConfigDir);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message.find(message), std::string::npos) << read.error().message;
}

// The pubkey case relies on the project's updater already naming a pubkeyFile; app.json as a key
// file fails because its first line is not an untrusted comment.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildConfigErrors,
    ::testing::Values(
        std::tuple{"/version", Json("0.1"), "version `0.1`"},
        std::tuple{"/build/devServerAddress", Json("localhost:8787"), "development-server"},
        std::tuple{"/windows/0/minwidth", Json(900), "`minwidth`"},
        std::tuple{"/unknown", Json(1), "`unknown`"},
        std::tuple{"/plugins/updater/pubkeyFile", Json("app.json"), "untrusted comment"},
        std::tuple{"/plugins/updater/pubkeyFile", Json("missing.pub"), "cannot read"},
        std::tuple{"/plugins/updater/pubkey", Json("k"), "not both"},
        std::tuple{"/plugins/updater/windows/installMode", Json("loud"), "`installMode`"},
        std::tuple{"/identifier", Json::value_t::discarded, "`identifier`"},
        std::tuple{"/packaging/windows", Json(nullptr), "`packaging.windows` must be an object"},
        std::tuple{"/packaging/windows", Json::array(), "`packaging.windows` must be an object"},
        std::tuple{"/packaging/windows/webviewRuntimeMode", Json(2),
                   "`packaging.windows.webviewRuntimeMode` must be a text"},
        std::tuple{"/packaging/icons", Json("icons/icon.png"),
                   "`packaging.icons` must be a list of paths"}));

TEST(MinisignKey, AcceptsOnlyAnEd25519PublicKeyFile) {
  std::ifstream file(kConfigDir / "update-signing.pub");
  const std::string good((std::istreambuf_iterator<char>(file)), {});
  EXPECT_TRUE(check_minisign_public_key(good));
  // Has a valid comment line, but its key is far shorter than 42 bytes.
  EXPECT_FALSE(check_minisign_public_key("untrusted comment: x\nRWQ=\n"));
  // The good file without its first line, so its key line is read as the comment and the check
  // fails.
  EXPECT_FALSE(check_minisign_public_key(good.substr(good.find('\n') + 1)));
}

}  // namespace
}  // namespace velmio::generator
