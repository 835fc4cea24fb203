/*
 * Reads the build configuration JSON into a BuildConfig and refuses it, with a message, at the
 * first problem. read_build_config walks the sections in a fixed order. For each object it first
 * rejects member names it does not know, then reads required and optional values through small
 * helpers that name the offending setting by its dotted path. Values the program parses later (the
 * version, the development-server address, the windows, the updater settings) are parsed here as
 * well, so a bad value breaks the build. For the updater, a public-key file named beside the
 * configuration is checked as a minisign key and replaced in place by its base64, using the
 * encoder and decoder defined here.
 */
#include "build_config.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/enum_names.h"
#include "context/config_names.h"
#include "context/semver.h"
#include "context/updater_settings.h"
#include "context/url.h"

namespace velmio::generator {
namespace {

using Json = nlohmann::json;

// Standard alphabet, where each character's index is its 6-bit value; the encoder indexes it and
// base64_value searches it.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Checks an object's members against the known ones.
Result<void> unknown_member(const Json& object, std::string_view where,
                            std::initializer_list<std::string_view> known) {
  // Stops at the first unknown name; `where` is the dotted prefix, so "packaging.windows." with
  // key "foo" reports `packaging.windows.foo`.
  for (const auto& [key, value] : object.items()) {
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      return Error{"configuration: unknown setting `" + std::string(where) + key + "`"};
    }
  }
  return success();
}

Result<std::string> required_text(const Json& object, const char* key, std::string_view where) {
  // A missing value and a non-text one get the same message, so a missing required setting is
  // reported as one that must be a text.
  if (!object.contains(key) || !object[key].is_string()) {
    return Error{"configuration: `" + std::string(where) + key + "` must be a text"};
  }
  return object[key].get<std::string>();
}

Result<bool> optional_switch(const Json& object, const char* key, std::string_view where) {
  // An absent switch reads as false; a present one must be a real boolean, so 0 or "true" is
  // refused.
  if (!object.contains(key)) return false;
  if (!object[key].is_boolean()) {
    return Error{"configuration: `" + std::string(where) + key + "` must be true or false"};
  }
  return object[key].get<bool>();
}

Result<std::string> optional_text(const Json& object, const char* key, std::string_view where,
                                  const char* fallback) {
  // Only absence falls back; a present value of another type, null included, fails in
  // required_text.
  if (!object.contains(key)) return std::string(fallback);
  return required_text(object, key, where);
}

Result<Json> section(const Json& object, const char* key, std::string_view where = "") {
  // A missing section reads as an empty object, so its required members then fail by name; a
  // present null or array is refused here.
  if (!object.contains(key)) return Json::object();
  if (!object[key].is_object()) {
    return Error{"configuration: `" + std::string(where) + key + "` must be an object"};
  }
  return object[key];
}

// Linear search; any character outside the alphabet, '=' included, gives -1.
int base64_value(char c) {
  for (int i = 0; i < 64; ++i) {
    if (kBase64[i] == c) return i;
  }
  return -1;
}

// Strict base64: the length must be a multiple of four, padding may only end the final group, and
// every other character must be in the alphabet. Example: "Zm8=" gives the values 25, 38, 60 and
// one pad, so two bytes are pushed and the result is "fo".
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // '=' counts as padding only in the final group at position 2 or 3; anywhere else it falls
      // through and fails the alphabet lookup.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        v[j] = 0;
        ++pad;
      } else if (pad > 0 || (v[j] = base64_value(c)) < 0) {
        return std::nullopt;
      }
    }
    // Four 6-bit values make 24 bits: the high byte always holds data, the middle byte does unless
    // there are two pads, and the low byte does only with no pad.
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

// Reads the whole file in binary, so the base64 of the key file keeps its exact bytes, line
// endings included.
Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{"cannot read " + path.string()};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the updater's `pubkeyFile` with `pubkey`, then reads the settings as the updater does.
Result<void> prepare_updater(Json& updater, const std::filesystem::path& dir) {
  if (!updater.is_object()) return Error{"configuration: `plugins.updater` must be an object"};
  if (updater.contains("pubkeyFile")) {
    // The conflict is reported before the file is read, so giving both fails even when the path is
    // bad.
    if (updater.contains("pubkey")) {
      return Error{"configuration: give the updater's `pubkey` or `pubkeyFile`, not both"};
    }
    if (!updater["pubkeyFile"].is_string()) {
      return Error{"configuration: `plugins.updater.pubkeyFile` must be a path"};
    }
    // The path is resolved against the configuration's folder, not the working directory.
    auto key = read_file(dir / updater["pubkeyFile"].get<std::string>());
    if (!key) return Error{"configuration: " + key.error().message};
    // Checked before any replacement, so a file that is not a minisign public key is never
    // embedded.
    if (auto checked = check_minisign_public_key(*key); !checked) {
      return Error{"configuration: " + checked.error().message};
    }
    updater.erase("pubkeyFile");
    // The whole file text is encoded, comment line included; since updater refers into
    // config.plugins, the replaced form is what BuildConfig keeps.
    updater["pubkey"] = base64_encode(*key);
  }
  // Runs even when no key file was given, so the updater's other settings are checked as the
  // program reads them; the parsed result is discarded.
  auto settings = read_updater_settings(updater);
  if (!settings) return Error{"configuration: " + settings.error().message};
  return success();
}

}  // namespace

std::string base64_encode(const std::string& bytes) {
  std::string out;
  std::size_t i = 0;
  // Handles whole groups of three and stops with 0, 1 or 2 bytes left; "foob" encodes "foo" here
  // and leaves "b" for the tail below, giving "Zm9vYg==".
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

Result<void> check_minisign_public_key(const std::string& file_text) {
  std::istringstream lines(file_text);
  std::string comment;
  std::string key;
  // Only the first two lines are read; anything after them is ignored.
  std::getline(lines, comment);
  std::getline(lines, key);
  // Drops a carriage return so a key line with a CRLF ending still decodes; the comment line needs
  // no trim because only its prefix is checked.
  if (!key.empty() && key.back() == '\r') key.pop_back();
  if (!comment.starts_with("untrusted comment:")) {
    return Error{"the public-key file does not begin with an untrusted comment"};
  }
  const auto decoded = base64_decode(key);
  // 42 bytes are "Ed", an 8-byte key id and a 32-byte key, which base64 writes as 56 characters
  // with no padding.
  if (!decoded || decoded->size() != 42 || !decoded->starts_with("Ed")) {
    return Error{"the public-key file holds no Ed25519 minisign key"};
  }
  return success();
}

Result<BuildConfig> read_build_config(const nlohmann::json& file,
                                      const std::filesystem::path& config_dir) {
  if (!file.is_object()) return Error{"configuration must be an object"};
  // Unknown top-level names are refused before any value is read.
  if (auto checked = unknown_member(file, "",
                                    {"identifier", "productName", "version", "package", "build",
                                     "windows", "security", "packaging", "plugins"});
      !checked) {
    return checked.error();
  }
  BuildConfig config;
  auto identifier = required_text(file, "identifier", "");
  if (!identifier) return identifier.error();
  config.identifier = *identifier;
  auto product = required_text(file, "productName", "");
  if (!product) return product.error();
  config.product_name = *product;
  auto version = required_text(file, "version", "");
  if (!version) return version.error();
  // The version must parse as a semantic version, but it is stored as the text given.
  if (auto parsed = parse_semver(*version); !parsed) {
    return Error{"configuration: version `" + *version + "`: " + parsed.error().message};
  }
  config.version = *version;

  auto package = section(file, "package");
  if (!package) return package.error();
  if (auto checked = unknown_member(*package, "package.", {"name", "description", "authors"});
      !checked) {
    return checked.error();
  }
  // Pointer-to-member pairs let one loop read the three required package texts; the first missing
  // one ends the read.
  for (auto [key, field] : {std::pair{"name", &BuildConfig::package_name},
                            std::pair{"description", &BuildConfig::package_description},
                            std::pair{"authors", &BuildConfig::package_authors}}) {
    auto text = required_text(*package, key, "package.");
    if (!text) return text.error();
    config.*field = *text;
  }

  auto build = section(file, "build");
  if (!build) return build.error();
  if (auto checked = unknown_member(*build, "build.", {"devServerAddress", "frontendDist"});
      !checked) {
    return checked.error();
  }
  auto dev = required_text(*build, "devServerAddress", "build.");
  if (!dev) return dev.error();
  // Parsed only to check it; the address is stored as the text given.
  if (auto url = Url::parse(*dev); !url) {
    return Error{"configuration: development-server address `" + *dev +
                 "`: " + url.error().message};
  }
  config.dev_server_address = *dev;
  auto dist = required_text(*build, "frontendDist", "build.");
  if (!dist) return dist.error();
  config.frontend_dist = *dist;

  // Unlike the other sections, windows has no default: a missing member is an error, though an
  // empty list passes.
  if (!file.contains("windows") || !file["windows"].is_array()) {
    return Error{"configuration: `windows` must be a list of windows"};
  }
  for (const auto& window : file["windows"]) {
    auto definition = read_window_definition(window);
    // Window errors get the configuration prefix so that every message reads alike.
    if (!definition) return Error{"configuration: " + definition.error().message};
    config.windows.push_back(std::move(*definition));
  }

  auto security = section(file, "security");
  if (!security) return security.error();
  if (auto checked = unknown_member(
          *security, "security.",
          {"contentSecurityPolicy", "freezePrototype", "exposeGlobalApi", "fileProtocol"});
      !checked) {
    return checked.error();
  }
  // A null policy counts as absent and leaves the SecurityConfig default in place.
  if (security->contains("contentSecurityPolicy") &&
      !(*security)["contentSecurityPolicy"].is_null()) {
    if (!(*security)["contentSecurityPolicy"].is_string()) {
      return Error{
          std::string("configuration: `security.contentSecurityPolicy` must be a text or null")};
    }
    config.security.content_security_policy =
        (*security)["contentSecurityPolicy"].get<std::string>();
  }
  // Each absent switch sets its field to false.
  for (auto [key, field] : {std::pair{"freezePrototype", &SecurityConfig::freeze_prototype},
                            std::pair{"exposeGlobalApi", &SecurityConfig::expose_global_api},
                            std::pair{"fileProtocol", &SecurityConfig::file_protocol}}) {
    auto value = optional_switch(*security, key, "security.");
    if (!value) return value.error();
    config.security.*field = *value;
  }

  auto packaging = section(file, "packaging");
  if (!packaging) return packaging.error();
  if (auto checked = unknown_member(*packaging, "packaging.", {"icons", "windows"}); !checked) {
    return checked.error();
  }
  if (packaging->contains("icons")) {
    const Json& icons = (*packaging)["icons"];
    // A single text instead of a list is refused, as is a list with any entry that is not a text.
    if (!icons.is_array() || !std::all_of(icons.begin(), icons.end(),
                                          [](const Json& icon) { return icon.is_string(); })) {
      return Error{"configuration: `packaging.icons` must be a list of paths"};
    }
    for (const auto& icon : icons) config.icons.push_back(icon.get<std::string>());
  }
  // The runtime mode is read only when packaging.windows exists; otherwise the BuildConfig default
  // stays.
  if (packaging->contains("windows")) {
    auto windows = section(*packaging, "windows", "packaging.");
    if (!windows) return windows.error();
    if (auto checked = unknown_member(*windows, "packaging.windows.",
                                      {"webviewRuntimeMode", "fixedRuntimeFolder"});
        !checked) {
      return checked.error();
    }
    auto read_mode =
        optional_text(*windows, "webviewRuntimeMode", "packaging.windows.", "downloadBootstrapper");
    if (!read_mode) return read_mode.error();
    const std::string& mode = *read_mode;
    const auto named = kWebviewRuntimeModes.parse(mode);
    if (!named) return Error{"configuration: unknown web-view runtime mode `" + mode + "`"};
    config.webview_runtime_mode = *named;
    // The folder is required only for the fixed mode; with any other mode a given
    // fixedRuntimeFolder passes the member check but is not stored.
    if (*named == WebviewRuntimeMode::Fixed) {
      auto folder = required_text(*windows, "fixedRuntimeFolder", "packaging.windows.");
      if (!folder) return folder.error();
      config.fixed_runtime_folder = *folder;
    }
  }

  auto plugins = section(file, "plugins");
  if (!plugins) return plugins.error();
  // Plug-in settings are copied as given; only the updater is checked, and any other plug-in
  // passes through unread.
  config.plugins = *plugins;
  if (config.plugins.contains("updater")) {
    // operator[] on the existing key yields a reference, so prepare_updater edits the copy that
    // config returns.
    if (auto checked = prepare_updater(config.plugins["updater"], config_dir); !checked) {
      return checked.error();
    }
  }
  return config;
}

}  // namespace velmio::generator
