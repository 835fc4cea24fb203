/*
 * Wires the updater into the plug-in framework. Settings are read and checked once in initialize.
 * updater() later combines them with the application's package information, the running program's
 * path and arguments, the system's temporary folder and a launcher into an Updater. The plug-in
 * answers no commands.
 */
#include "plugins/updater/updater_plugin.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "context/app_context.h"
#include "plugins/updater/running_program.h"

namespace velmio {

Result<UpdaterSettings> validated_updater_settings(const nlohmann::json* settings) {
  if (!settings) return Error{"the updater has no settings under `updater`"};
  auto read = read_updater_settings(*settings);
  if (!read) return Error{read.error()};
  // The scheme must equal "https" exactly, so "http" and "ftp" are both refused, and one such
  // endpoint fails the whole list; an empty endpoint list passes here and is refused later by
  // updater().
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

Result<Updater> UpdaterPlugin::updater(const skiff::AppHandle& app) const {
  // The checks run in this order, each returning its own error: endpoints, the running program,
  // its parent folder, then the temporary directory.
  if (settings_.endpoints.empty()) return Error{std::string(kNoEndpointsMessage)};
  auto program = running_program();
  if (!program) return program.error();
  if (!program->executable.has_parent_path()) {
    return Error{std::string(kNoExtractPathMessage)};
  }
  auto temp = system_temp_directory();
  if (!temp) return temp.error();

  const PackageIdentity& package = app.context().package_info;
  UpdaterSetup setup;
  setup.settings = settings_;
  setup.current_version = package.version;
  setup.app_name = package.name;
  setup.executable = std::move(program->executable);
  setup.process_args = std::move(program->arguments);
  setup.temp_directory = std::move(temp).value();
  setup.system_root = system_root();
  setup.http = HttpClientOptions{
      std::string(kUpdaterUserAgent), settings_.dangerous_accept_invalid_certs,
      settings_.dangerous_accept_invalid_hostnames, options_.test_certificate_authorities};
  setup.launcher = options_.launcher ? options_.launcher : platform_installer_launcher();
  // The installer replaces this program, so it ends at once, as the window does with it.
  setup.end_process = [] {
    // std::_Exit runs no destructors or atexit handlers and need not flush streams, so all C
    // streams are flushed first.
    std::fflush(nullptr);
    std::_Exit(0);
  };
  return Updater(std::move(setup));
}

}  // namespace velmio
