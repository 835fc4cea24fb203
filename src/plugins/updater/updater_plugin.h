#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "context/updater_settings.h"
#include "framework/plugin.h"

namespace velmio {

inline constexpr std::string_view kInsecureEndpointMessage =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Reads the updater's settings and applies the transport rule: every endpoint's scheme must be
// exactly "https" unless `dangerousInsecureTransportProtocol` is on. Missing settings are an
// error, as the reader needs at least `pubkey`.
Result<UpdaterSettings> validated_updater_settings(const nlohmann::json* settings);

// The updater: holds its validated settings for the update task. Its commands (check, download,
// install) are not carried out yet, so calls of them are answered "not found".
class UpdaterPlugin final : public skiff::Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  Result<void> initialize(const skiff::PluginSetup& setup) override;
  bool handles(std::string_view command) const override;
  void invoke(skiff::Invocation call) override;

  // Valid once the application is built.
  const UpdaterSettings& settings() const { return settings_; }

 private:
  UpdaterSettings settings_;
};

}  // namespace velmio
