#include "context/updater_settings.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

namespace velmio {
namespace {

using Json = nlohmann::json;

// Finds a key under its camel-case or hyphenated name; naming it both ways is ambiguous.
Expected<const Json*, std::string> find_key(const Json& object, std::string_view camel,
                                            std::string_view hyphenated) {
  const auto a = object.find(std::string(camel));
  const auto b = hyphenated.empty() ? object.end() : object.find(std::string(hyphenated));
  if (a != object.end() && b != object.end()) {
    return unexpected("updater setting `" + std::string(camel) + "` is given twice (also as `" +
                      std::string(hyphenated) + "`)");
  }
  if (a != object.end()) return &*a;
  if (b != object.end()) return &*b;
  return static_cast<const Json*>(nullptr);
}

// The camel-case key of every known key, hyphenated form included.
std::optional<std::string_view> canonical(
    std::string_view key, const std::vector<std::pair<std::string_view, std::string_view>>& known) {
  for (const auto& [camel, hyphenated] : known) {
    if (key == camel || (!hyphenated.empty() && key == hyphenated)) return camel;
  }
  return std::nullopt;
}

std::optional<std::string> check_known(
    const Json& object, std::string_view where,
    const std::vector<std::pair<std::string_view, std::string_view>>& known) {
  for (const auto& [key, value] : object.items()) {
    if (!canonical(key, known)) {
      return "unknown " + std::string(where) + " setting `" + key + "`";
    }
  }
  return std::nullopt;
}

Expected<bool, std::string> read_switch(const Json& object, std::string_view camel,
                                        std::string_view hyphenated) {
  auto found = find_key(object, camel, hyphenated);
  if (!found) return unexpected(found.error());
  if (*found == nullptr || (*found)->is_null()) return false;
  if (!(*found)->is_boolean()) {
    return unexpected("updater setting `" + std::string(camel) + "` must be true or false");
  }
  return (*found)->get<bool>();
}

Expected<UpdaterWindowsSettings, std::string> read_windows(const Json& windows) {
  UpdaterWindowsSettings out;
  if (!windows.is_object())
    return unexpected(std::string("updater setting `windows` must be an object"));
  if (auto error =
          check_known(windows, "updater windows",
                      {{"installMode", "install-mode"}, {"installerArgs", "installer-args"}})) {
    return unexpected(*error);
  }
  auto mode = find_key(windows, "installMode", "install-mode");
  if (!mode) return unexpected(mode.error());
  if (*mode != nullptr) {
    const Json& v = **mode;
    const std::string text = v.is_string() ? v.get<std::string>() : "";
    if (text == "basicUi") {
      out.install_mode = InstallMode::BasicUi;
    } else if (text == "quiet") {
      out.install_mode = InstallMode::Quiet;
    } else if (text == "passive") {
      out.install_mode = InstallMode::Passive;
    } else {
      return unexpected(std::string(
          "updater setting `installMode` must be one of \"basicUi\", \"quiet\", \"passive\""));
    }
  }
  auto args = find_key(windows, "installerArgs", "installer-args");
  if (!args) return unexpected(args.error());
  if (*args != nullptr && !(*args)->is_null()) {
    const auto bad =
        unexpected(std::string("updater setting `installerArgs` must be a list of texts"));
    if (!(*args)->is_array()) return bad;
    for (const auto& arg : **args) {
      if (!arg.is_string()) return bad;
      out.installer_args.push_back(arg.get<std::string>());
    }
  }
  return out;
}

}  // namespace

Expected<UpdaterSettings, std::string> read_updater_settings(const nlohmann::json& settings) {
  if (!settings.is_object()) return unexpected(std::string("updater settings must be an object"));
  if (auto error = check_known(
          settings, "updater",
          {{"endpoints", ""},
           {"pubkey", ""},
           {"windows", ""},
           {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol"},
           {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"},
           {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames"},
           {"requireSignedVersion", "require-signed-version"},
           {"allowDowngrades", "allow-downgrades"}})) {
    return unexpected(*error);
  }

  UpdaterSettings out;
  if (const auto endpoints = settings.find("endpoints"); endpoints != settings.end()) {
    if (!endpoints->is_array()) {
      return unexpected(std::string("updater setting `endpoints` must be a list of URLs"));
    }
    for (const auto& endpoint : *endpoints) {
      if (!endpoint.is_string()) {
        return unexpected(std::string("updater setting `endpoints` must be a list of URLs"));
      }
      auto url = Url::parse(endpoint.get<std::string>());
      if (!url) {
        return unexpected("updater endpoint `" + endpoint.get<std::string>() +
                          "` is not a URL: " + url.error());
      }
      out.endpoints.push_back(std::move(*url));
    }
  }

  const auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end()) return unexpected(std::string("missing updater setting `pubkey`"));
  if (!pubkey->is_string())
    return unexpected(std::string("updater setting `pubkey` must be a text"));
  out.pubkey = pubkey->get<std::string>();

  if (const auto windows = settings.find("windows"); windows != settings.end()) {
    auto read = read_windows(*windows);
    if (!read) return unexpected(read.error());
    out.windows = std::move(*read);
  }

  const std::vector<std::tuple<std::string_view, std::string_view, bool UpdaterSettings::*>>
      switches = {
          {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
           &UpdaterSettings::dangerous_insecure_transport_protocol},
          {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
           &UpdaterSettings::dangerous_accept_invalid_certs},
          {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
           &UpdaterSettings::dangerous_accept_invalid_hostnames},
          {"requireSignedVersion", "require-signed-version",
           &UpdaterSettings::require_signed_version},
          {"allowDowngrades", "allow-downgrades", &UpdaterSettings::allow_downgrades},
      };
  for (const auto& [camel, hyphenated, field] : switches) {
    auto value = read_switch(settings, camel, hyphenated);
    if (!value) return unexpected(value.error());
    out.*field = *value;
  }
  return out;
}

}  // namespace velmio
