#include "build_config.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "context/semver.h"
#include "context/updater_settings.h"
#include "context/url.h"

namespace velmio::generator {
namespace {

using Json = nlohmann::json;

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Checks an object's members against the known ones.
std::optional<std::string> unknown_member(const Json& object, std::string_view where,
                                          std::initializer_list<std::string_view> known) {
  for (const auto& [key, value] : object.items()) {
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      return "configuration: unknown setting `" + std::string(where) + key + "`";
    }
  }
  return std::nullopt;
}

Expected<std::string, std::string> required_text(const Json& object, const char* key,
                                                 std::string_view where) {
  if (!object.contains(key) || !object[key].is_string()) {
    return unexpected("configuration: `" + std::string(where) + key + "` must be a text");
  }
  return object[key].get<std::string>();
}

Expected<bool, std::string> optional_switch(const Json& object, const char* key,
                                            std::string_view where) {
  if (!object.contains(key)) return false;
  if (!object[key].is_boolean()) {
    return unexpected("configuration: `" + std::string(where) + key + "` must be true or false");
  }
  return object[key].get<bool>();
}

Expected<std::string, std::string> optional_text(const Json& object, const char* key,
                                                 std::string_view where, const char* fallback) {
  if (!object.contains(key)) return std::string(fallback);
  return required_text(object, key, where);
}

Expected<Json, std::string> section(const Json& object, const char* key,
                                    std::string_view where = "") {
  if (!object.contains(key)) return Json::object();
  if (!object[key].is_object()) {
    return unexpected("configuration: `" + std::string(where) + key + "` must be an object");
  }
  return object[key];
}

int base64_value(char c) {
  for (int i = 0; i < 64; ++i) {
    if (kBase64[i] == c) return i;
  }
  return -1;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        v[j] = 0;
        ++pad;
      } else if (pad > 0 || (v[j] = base64_value(c)) < 0) {
        return std::nullopt;
      }
    }
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

Expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return unexpected("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the updater's `pubkeyFile` with `pubkey`, then reads the settings as the updater does.
std::optional<std::string> prepare_updater(Json& updater, const std::filesystem::path& dir) {
  if (!updater.is_object()) return "configuration: `plugins.updater` must be an object";
  if (updater.contains("pubkeyFile")) {
    if (updater.contains("pubkey")) {
      return "configuration: give the updater's `pubkey` or `pubkeyFile`, not both";
    }
    if (!updater["pubkeyFile"].is_string()) {
      return "configuration: `plugins.updater.pubkeyFile` must be a path";
    }
    auto key = read_file(dir / updater["pubkeyFile"].get<std::string>());
    if (!key) return "configuration: " + key.error();
    if (auto error = check_minisign_public_key(*key)) return "configuration: " + *error;
    updater.erase("pubkeyFile");
    updater["pubkey"] = base64_encode(*key);
  }
  auto settings = read_updater_settings(updater);
  if (!settings) return "configuration: " + settings.error();
  return std::nullopt;
}

}  // namespace

std::string base64_encode(const std::string& bytes) {
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t n = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                            (static_cast<std::uint8_t>(bytes[i + 1]) << 8) |
                            static_cast<std::uint8_t>(bytes[i + 2]);
    out += {kBase64[n >> 18], kBase64[(n >> 12) & 63], kBase64[(n >> 6) & 63], kBase64[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    const std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    out += {kBase64[n >> 18], kBase64[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const std::uint32_t n = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                            (static_cast<std::uint8_t>(bytes[i + 1]) << 8);
    out += {kBase64[n >> 18], kBase64[(n >> 12) & 63], kBase64[(n >> 6) & 63], '='};
  }
  return out;
}

std::optional<std::string> check_minisign_public_key(const std::string& file_text) {
  std::istringstream lines(file_text);
  std::string comment;
  std::string key;
  std::getline(lines, comment);
  std::getline(lines, key);
  if (!key.empty() && key.back() == '\r') key.pop_back();
  if (!comment.starts_with("untrusted comment:")) {
    return std::string("the public-key file does not begin with an untrusted comment");
  }
  const auto decoded = base64_decode(key);
  if (!decoded || decoded->size() != 42 || !decoded->starts_with("Ed")) {
    return std::string("the public-key file holds no Ed25519 minisign key");
  }
  return std::nullopt;
}

Expected<BuildConfig, std::string> read_build_config(const nlohmann::json& file,
                                                     const std::filesystem::path& config_dir) {
  if (!file.is_object()) return unexpected(std::string("configuration must be an object"));
  if (auto error = unknown_member(file, "",
                                  {"identifier", "productName", "version", "package", "build",
                                   "windows", "security", "packaging", "plugins"})) {
    return unexpected(*error);
  }
  BuildConfig config;
  auto identifier = required_text(file, "identifier", "");
  if (!identifier) return unexpected(identifier.error());
  config.identifier = *identifier;
  auto product = required_text(file, "productName", "");
  if (!product) return unexpected(product.error());
  config.product_name = *product;
  auto version = required_text(file, "version", "");
  if (!version) return unexpected(version.error());
  if (auto parsed = parse_semver(*version); !parsed) {
    return unexpected("configuration: version `" + *version + "`: " + parsed.error().message);
  }
  config.version = *version;

  auto package = section(file, "package");
  if (!package) return unexpected(package.error());
  if (auto error = unknown_member(*package, "package.", {"name", "description", "authors"})) {
    return unexpected(*error);
  }
  for (auto [key, field] : {std::pair{"name", &BuildConfig::package_name},
                            std::pair{"description", &BuildConfig::package_description},
                            std::pair{"authors", &BuildConfig::package_authors}}) {
    auto text = required_text(*package, key, "package.");
    if (!text) return unexpected(text.error());
    config.*field = *text;
  }

  auto build = section(file, "build");
  if (!build) return unexpected(build.error());
  if (auto error = unknown_member(*build, "build.", {"devServerAddress", "frontendDist"})) {
    return unexpected(*error);
  }
  auto dev = required_text(*build, "devServerAddress", "build.");
  if (!dev) return unexpected(dev.error());
  if (auto url = Url::parse(*dev); !url) {
    return unexpected("configuration: development-server address `" + *dev + "`: " + url.error());
  }
  config.dev_server_address = *dev;
  auto dist = required_text(*build, "frontendDist", "build.");
  if (!dist) return unexpected(dist.error());
  config.frontend_dist = *dist;

  if (!file.contains("windows") || !file["windows"].is_array()) {
    return unexpected(std::string("configuration: `windows` must be a list of windows"));
  }
  for (const auto& window : file["windows"]) {
    auto definition = read_window_definition(window);
    if (!definition) return unexpected("configuration: " + definition.error());
    config.windows.push_back(std::move(*definition));
  }

  auto security = section(file, "security");
  if (!security) return unexpected(security.error());
  if (auto error = unknown_member(
          *security, "security.",
          {"contentSecurityPolicy", "freezePrototype", "exposeGlobalApi", "fileProtocol"})) {
    return unexpected(*error);
  }
  if (security->contains("contentSecurityPolicy") &&
      !(*security)["contentSecurityPolicy"].is_null()) {
    if (!(*security)["contentSecurityPolicy"].is_string()) {
      return unexpected(
          std::string("configuration: `security.contentSecurityPolicy` must be a text or null"));
    }
    config.security.content_security_policy =
        (*security)["contentSecurityPolicy"].get<std::string>();
  }
  for (auto [key, field] : {std::pair{"freezePrototype", &SecurityConfig::freeze_prototype},
                            std::pair{"exposeGlobalApi", &SecurityConfig::expose_global_api},
                            std::pair{"fileProtocol", &SecurityConfig::file_protocol}}) {
    auto value = optional_switch(*security, key, "security.");
    if (!value) return unexpected(value.error());
    config.security.*field = *value;
  }

  auto packaging = section(file, "packaging");
  if (!packaging) return unexpected(packaging.error());
  if (auto error = unknown_member(*packaging, "packaging.", {"icons", "windows"})) {
    return unexpected(*error);
  }
  if (packaging->contains("icons")) {
    const Json& icons = (*packaging)["icons"];
    if (!icons.is_array() || !std::all_of(icons.begin(), icons.end(),
                                          [](const Json& icon) { return icon.is_string(); })) {
      return unexpected(std::string("configuration: `packaging.icons` must be a list of paths"));
    }
    for (const auto& icon : icons) config.icons.push_back(icon.get<std::string>());
  }
  if (packaging->contains("windows")) {
    auto windows = section(*packaging, "windows", "packaging.");
    if (!windows) return unexpected(windows.error());
    if (auto error = unknown_member(*windows, "packaging.windows.",
                                    {"webviewRuntimeMode", "fixedRuntimeFolder"})) {
      return unexpected(*error);
    }
    auto read_mode =
        optional_text(*windows, "webviewRuntimeMode", "packaging.windows.", "downloadBootstrapper");
    if (!read_mode) return unexpected(read_mode.error());
    const std::string& mode = *read_mode;
    if (mode == "downloadBootstrapper") {
      config.webview_runtime_mode = WebviewRuntimeMode::DownloadBootstrapper;
    } else if (mode == "embedBootstrapper") {
      config.webview_runtime_mode = WebviewRuntimeMode::EmbedBootstrapper;
    } else if (mode == "offlineInstaller") {
      config.webview_runtime_mode = WebviewRuntimeMode::OfflineInstaller;
    } else if (mode == "fixed") {
      config.webview_runtime_mode = WebviewRuntimeMode::Fixed;
      auto folder = required_text(*windows, "fixedRuntimeFolder", "packaging.windows.");
      if (!folder) return unexpected(folder.error());
      config.fixed_runtime_folder = *folder;
    } else {
      return unexpected("configuration: unknown web-view runtime mode `" + mode + "`");
    }
  }

  auto plugins = section(file, "plugins");
  if (!plugins) return unexpected(plugins.error());
  config.plugins = *plugins;
  if (config.plugins.contains("updater")) {
    if (auto error = prepare_updater(config.plugins["updater"], config_dir)) {
      return unexpected(*error);
    }
  }
  return config;
}

}  // namespace velmio::generator
