#include "shell/update_task.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "plugins/updater/updater_plugin.h"

namespace velmio {

Result<void> check_and_install_update(const skiff::AppHandle& app) {
  const auto* plugin = app.plugin_as<UpdaterPlugin>("updater");
  // The shell always registers it; without it there is nothing to report to.
  if (!plugin) throw std::logic_error("the updater plug-in is not registered");
  auto updater = plugin->updater(app);
  if (!updater) return updater.error();
  // Folders staged by earlier starts are kept for their installers and are of no use now.
  updater->remove_earlier_staging();
  auto update = updater->check();
  if (!update) return update.error();
  if (!*update) return success();
  auto installed = updater->download_and_install(
      **update, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
  if (!installed) return installed.error();
  app.restart();
  return success();
}

void update_task(skiff::AppHandle app) {
  const Result<void> result = check_and_install_update(app);
  if (result) return;
  const std::string line = "updater: " + result.error().message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace velmio
