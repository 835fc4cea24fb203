#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "context/updater_settings.h"
#include "framework/plugin.h"
#include "plugins/updater/updater.h"

namespace velmio {

inline constexpr std::string_view kInsecureEndpointMessage =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kNoEndpointsMessage = "Updater does not have any endpoints set.";
inline constexpr std::string_view kNoExtractPathMessage =
    "Failed to determine updater package extract path.";

// The user agent of the updater's requests: its own name and version.
inline constexpr std::string_view kUpdaterUserAgent = "velmio-updater/0.1.0";

// Reads the updater's settings and applies the transport rule: every endpoint's scheme must be
// exactly "https" unless `dangerousInsecureTransportProtocol` is on. Missing settings are an
// error, as the reader needs at least `pubkey`.
Result<UpdaterSettings> validated_updater_settings(const nlohmann::json* settings);

// Builder options of the plug-in. The shipped program sets none.
struct UpdaterOptions {
  // Tests only: certificate authorities (PEM) trusted instead of the system's, so that a test
  // can serve updates over real HTTPS from this machine.
  std::optional<std::filesystem::path> test_certificate_authorities;
  // Tests only: started in place of the platform's launcher.
  std::shared_ptr<InstallerLauncher> launcher;
};

// The updater plug-in: validates its settings while the application is built and gives the
// update task its updater. It offers the page no command of its own.
class UpdaterPlugin final : public skiff::Plugin {
 public:
  UpdaterPlugin() = default;
  explicit UpdaterPlugin(UpdaterOptions options) : options_(std::move(options)) {}

  std::string_view name() const override { return "updater"; }
  Result<void> initialize(const skiff::PluginSetup& setup) override;
  bool handles(std::string_view command) const override;
  void invoke(skiff::Invocation call) override;

  // Valid once the application is built.
  const UpdaterSettings& settings() const { return settings_; }

  // An updater for this application: its settings, package information and the process's own
  // arguments. Fails without endpoints, or when the program's path (or its folder) is unknown.
  Result<Updater> updater(const skiff::AppHandle& app) const;

 private:
  UpdaterOptions options_;
  UpdaterSettings settings_;
};

}  // namespace velmio
