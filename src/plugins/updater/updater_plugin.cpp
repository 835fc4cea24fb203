#include "plugins/updater/updater_plugin.h"

#include <nlohmann/json.hpp>

namespace velmio {

Result<UpdaterSettings> validated_updater_settings(const nlohmann::json* settings) {
  if (!settings) return Error{"the updater has no settings under `updater`"};
  auto read = read_updater_settings(*settings);
  if (!read) return Error{read.error()};
  if (!read->dangerous_insecure_transport_protocol) {
    for (const auto& endpoint : read->endpoints) {
      if (endpoint.scheme() != "https") return Error{std::string(kInsecureEndpointMessage)};
    }
  }
  return std::move(read).value();
}

Result<void> UpdaterPlugin::initialize(const skiff::PluginSetup& setup) {
  auto settings = validated_updater_settings(setup.settings);
  if (!settings) return settings.error();
  settings_ = std::move(settings).value();
  return success();
}

bool UpdaterPlugin::handles(std::string_view) const { return false; }

void UpdaterPlugin::invoke(skiff::Invocation call) {
  call.responder.reject("Command " + call.command + " not found");
}

}  // namespace velmio
