#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "context/app_context.h"
#include "framework/plugin_registry.h"
#include "framework/setup_hook.h"

namespace skiff {

class CommandRouter;
class Runtime;
class Window;
class WorkerPool;

namespace detail {

// Everything the application holds, shared by App and every AppHandle. The members marked
// "main thread" are touched only there; App's destructor empties them on the main thread.
// Its parts are only declared here: the sources that build and use them include what they use.
struct AppCore {
  explicit AppCore(velmio::AppContext app_context);
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;
  ~AppCore();

  velmio::AppContext context;
  PluginRegistry plugins;
  // Guards the access authority for each access question.
  std::mutex authority_lock;
  std::unique_ptr<WorkerPool> workers;
  std::unique_ptr<CommandRouter> router;
  SetupHook setup;
  bool dev_server = false;

  std::atomic<bool> exit_requested{false};
  std::atomic<bool> restart_requested{false};
  std::atomic<int> exit_code{0};

  // Main thread.
  std::unique_ptr<Runtime> runtime;
  bool started = false;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
};

// Ends the event loop with `code` as the program's exit code; safe from any thread.
void quit_loop(const std::shared_ptr<AppCore>& core, int code);

}  // namespace detail
}  // namespace skiff
