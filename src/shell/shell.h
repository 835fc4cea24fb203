#pragma once

#include <functional>

#include "assets/asset_store.h"
#include "base/result.h"
#include "framework/app.h"
#include "framework/app_handle.h"
#include "framework/builder.h"
#include "shell/context_thread.h"

namespace velmio {

// The process entry: calls start_shell and nothing else.
void shell_main();

// Takes the program from its entry to the running window and ends the process with the event
// loop's exit code; every start-up failure ends it with exit status 101.
[[noreturn]] void start_shell();

// The setup hook: starts the update task on the framework's worker pool with a clone of the
// application's handle, never waits for it, and always succeeds.
Result<void> spawn_update_task(const skiff::AppHandle& app);

// The steps of start_shell, for tools and tests that start the program in their own way.
struct ShellParts {
  std::function<AssetStore()> asset_store;
  ContextBody context_body;
};

// The parts this program starts from: the embedded web client and the generated context.
ShellParts default_shell_parts();

// The application builder: the dialog, process and updater plug-ins, in that order, and
// spawn_update_task as the setup hook.
skiff::Builder make_shell_builder();

// The asset store, the context built on its own thread, then the application built from
// `builder` and the context. Stops with "error while running Velmio" when the build fails.
skiff::App build_shell_app(skiff::Builder builder, const ShellParts& parts);

// start_shell with other parts.
[[noreturn]] void start_shell(const ShellParts& parts);

// start_shell with other parts and another builder.
[[noreturn]] void start_shell(skiff::Builder builder, const ShellParts& parts);

}  // namespace velmio
