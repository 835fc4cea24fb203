#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/result.h"
#include "context/url.h"

namespace velmio {

enum class InstallMode { BasicUi, Quiet, Passive };

struct UpdaterWindowsSettings {
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
};

// The updater plug-in's settings, read from its entry in AppConfig::plugins.
struct UpdaterSettings {
  std::vector<Url> endpoints;  // tried in order
  // Base64 of the whole minisign public-key file, as configured; decoded when a signature is
  // checked.
  std::string pubkey;
  UpdaterWindowsSettings windows;
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  bool require_signed_version = false;
  bool allow_downgrades = false;
};

// Keys of more than one word are accepted camel-cased ("installMode") or hyphenated
// ("install-mode"); naming one key both ways, an unknown key, a missing `pubkey` or a value of the
// wrong form is an error naming the key. No policy is applied here (the https rule for endpoints
// belongs to the plug-in).
Result<UpdaterSettings> read_updater_settings(const nlohmann::json& settings);

}  // namespace velmio
