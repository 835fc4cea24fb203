#include "shell/shell.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "assets/embedded_web.h"
#include "context/app_context.h"
#include "framework/build_mode.h"
#include "framework/panic.h"
#include "plugins/dialog/dialog_plugin.h"
#include "plugins/process/process_plugin.h"
#include "plugins/updater/updater_plugin.h"
#include "shell/update_task.h"

namespace velmio {

void shell_main() { start_shell(); }

void start_shell() { start_shell(default_shell_parts()); }

Result<void> spawn_update_task(const skiff::AppHandle& app) {
  skiff::AppHandle handle = app;
  handle.spawn([handle] { update_task(handle); });
  return success();
}

ShellParts default_shell_parts() { return {embedded_asset_store, context_thread_body}; }

skiff::Builder make_shell_builder() {
  skiff::Builder builder;
  builder.plugin(std::make_unique<DialogPlugin>());
  builder.plugin(std::make_unique<ProcessPlugin>());
  builder.plugin(std::make_unique<UpdaterPlugin>());
  builder.setup(spawn_update_task);
  // Development builds show the development server's page instead of the embedded one.
  builder.dev_server(skiff::kDevServerBuild);
  return builder;
}

skiff::App build_shell_app(skiff::Builder builder, const ShellParts& parts) {
  AppContext context = build_context_on_thread(parts.asset_store(), parts.context_body);
  Result<skiff::App> app = std::move(builder).build(std::move(context));
  if (!app) skiff::panic("error while running Velmio: " + app.error().message);
  return std::move(app).value();
}

void start_shell(const ShellParts& parts) { start_shell(make_shell_builder(), parts); }

void start_shell(skiff::Builder builder, const ShellParts& parts) {
  skiff::App app = build_shell_app(std::move(builder), parts);
  const int exit_code = app.run();
  // The process ends with the loop: the update task is never waited for, so a download in
  // progress cannot hold the program open after its window is gone.
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

}  // namespace velmio
