/*
 * Checks the updater plug-in's JSON object and converts it into UpdaterSettings.
 * read_updater_settings first refuses any key outside a fixed list. It then reads the endpoints as
 * parsed URLs, the required pubkey text, and the nested windows object through read_windows. Five
 * boolean switches are filled through a table of member pointers. Keys of more than one word are
 * looked up by find_key, which accepts either spelling but refuses both at once, and the first
 * problem found ends reading with an error that names the key.
 */
#include "context/updater_settings.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/enum_names.h"

namespace velmio {
namespace {

using Json = nlohmann::json;

// The texts accepted for installMode; the error message lists them through quoted().
constexpr auto kInstallModes = enum_names<InstallMode>({{"basicUi", InstallMode::BasicUi},
                                                        {"quiet", InstallMode::Quiet},
                                                        {"passive", InstallMode::Passive}});

// Finds a key under its camel-case or hyphenated name; naming it both ways is ambiguous.
Result<const Json*> find_key(const Json& object, std::string_view camel,
                             std::string_view hyphenated) {
  const auto a = object.find(std::string(camel));
  // An empty hyphenated name marks a key with one spelling only; without this check, a key
  // literally named "" would be matched.
  const auto b = hyphenated.empty() ? object.end() : object.find(std::string(hyphenated));
  // Giving both spellings is refused even when their values agree, since neither could be
  // preferred.
  if (a != object.end() && b != object.end()) {
    return Error{"updater setting `" + std::string(camel) + "` is given twice (also as `" +
                 std::string(hyphenated) + "`)"};
  }
  if (a != object.end()) return &*a;
  if (b != object.end()) return &*b;
  // Success holding nullptr means the key is absent, which is distinct from an error; the cast
  // gives the Result its pointer type.
  return static_cast<const Json*>(nullptr);
}

// The camel-case key of every known key, hyphenated form included.
std::optional<std::string_view> canonical(
    std::string_view key, const std::vector<std::pair<std::string_view, std::string_view>>& known) {
  // A linear scan; the lists passed here hold at most eight pairs.
  for (const auto& [camel, hyphenated] : known) {
    if (key == camel || (!hyphenated.empty() && key == hyphenated)) return camel;
  }
  return std::nullopt;
}

Result<void> check_known(const Json& object, std::string_view where,
                         const std::vector<std::pair<std::string_view, std::string_view>>& known) {
  for (const auto& [key, value] : object.items()) {
    // Only key names are checked here; each value's form is checked later by its own reader.
    if (!canonical(key, known)) {
      return Error{"unknown " + std::string(where) + " setting `" + key + "`"};
    }
  }
  return success();
}

Result<bool> read_switch(const Json& object, std::string_view camel, std::string_view hyphenated) {
  auto found = find_key(object, camel, hyphenated);
  if (!found) return found.error();
  // An absent key and an explicit null both read as false.
  if (*found == nullptr || (*found)->is_null()) return false;
  if (!(*found)->is_boolean()) {
    return Error{"updater setting `" + std::string(camel) + "` must be true or false"};
  }
  return (*found)->get<bool>();
}

Result<UpdaterWindowsSettings> read_windows(const Json& windows) {
  UpdaterWindowsSettings out;
  if (!windows.is_object()) return Error{"updater setting `windows` must be an object"};
  if (auto checked =
          check_known(windows, "updater windows",
                      {{"installMode", "install-mode"}, {"installerArgs", "installer-args"}});
      !checked) {
    return checked.error();
  }
  auto mode = find_key(windows, "installMode", "install-mode");
  if (!mode) return mode.error();
  if (*mode != nullptr) {
    const Json& v = **mode;
    // A value that is not a text and an unknown name both lead to the same error, which lists the
    // valid names.
    const auto named = v.is_string() ? kInstallModes.parse(v.get<std::string>()) : std::nullopt;
    if (!named) {
      return Error{"updater setting `installMode` must be one of " + kInstallModes.quoted()};
    }
    out.install_mode = *named;
  }
  auto args = find_key(windows, "installerArgs", "installer-args");
  if (!args) return args.error();
  // An absent or null installerArgs leaves the list empty.
  if (*args != nullptr && !(*args)->is_null()) {
    const auto bad = Error{"updater setting `installerArgs` must be a list of texts"};
    if (!(*args)->is_array()) return bad;
    // A single element that is not a text refuses the whole list, and the arguments read so far
    // are dropped along with out.
    for (const auto& arg : **args) {
      if (!arg.is_string()) return bad;
      out.installer_args.push_back(arg.get<std::string>());
    }
  }
  return out;
}

}  // namespace

Result<UpdaterSettings> read_updater_settings(const nlohmann::json& settings) {
  if (!settings.is_object()) return Error{"updater settings must be an object"};
  if (auto checked = check_known(
          settings, "updater",
          {{"endpoints", ""},
           {"pubkey", ""},
           {"windows", ""},
           {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol"},
           {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"},
           {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames"},
           {"requireSignedVersion", "require-signed-version"},
           {"allowDowngrades", "allow-downgrades"}});
      !checked) {
    return checked.error();
  }

  UpdaterSettings out;
  // endpoints has only one spelling, so it is found directly. An absent key leaves the list empty,
  // and the configured order is kept.
  if (const auto endpoints = settings.find("endpoints"); endpoints != settings.end()) {
    if (!endpoints->is_array()) {
      return Error{"updater setting `endpoints` must be a list of URLs"};
    }
    for (const auto& endpoint : *endpoints) {
      if (!endpoint.is_string()) {
        return Error{"updater setting `endpoints` must be a list of URLs"};
      }
      // Url::parse also requires that the written form reads back as the same address; the scheme
      // is not restricted here.
      auto url = Url::parse(endpoint.get<std::string>());
      if (!url) {
        return Error{"updater endpoint `" + endpoint.get<std::string>() +
                     "` is not a URL: " + url.error().message};
      }
      out.endpoints.push_back(std::move(*url));
    }
  }

  const auto pubkey = settings.find("pubkey");
  // pubkey is the only required key. It is stored as the configured text and is not decoded here.
  if (pubkey == settings.end()) return Error{"missing updater setting `pubkey`"};
  if (!pubkey->is_string()) return Error{"updater setting `pubkey` must be a text"};
  out.pubkey = pubkey->get<std::string>();

  // Without a windows object the defaults stay in place: Passive with no installer arguments.
  if (const auto windows = settings.find("windows"); windows != settings.end()) {
    auto read = read_windows(*windows);
    if (!read) return read.error();
    out.windows = std::move(*read);
  }

  // Member pointers let one loop fill all five flags. A new switch needs an entry here and in the
  // known-key list above, or check_known refuses its key before it is read.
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
    if (!value) return value.error();
    // Absent keys write false, so every flag is assigned whatever the input holds.
    out.*field = *value;
  }
  return out;
}

}  // namespace velmio
