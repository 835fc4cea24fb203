#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "framework/app_handle.h"
#include "framework/plugin_registry.h"
#include "framework/result.h"

namespace velmio {
struct AppContext;
}

namespace skiff {

class Builder;
class Window;

// The built application: its context, plug-ins, worker pool, windows and event loop. Lives on the
// main thread; other threads use AppHandle.
class App {
 public:
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Closes the windows, drops the plug-ins and waits for running background tasks.
  ~App();

  AppHandle handle() const;
  const velmio::AppContext& context() const;

  // Runs the event loop on the calling (main) thread until the application quits, and returns the
  // exit code (0 unless the application asked for another). When the loop is ready the windows of
  // the configuration are created, the asset source gets its set-up call and the setup hook runs;
  // a failure there stops the program with "Failed to setup app: " and the error.
  int run();

  // For tests and tools: runs the loop (starting it as run() does) until `done` holds, the
  // application asks to quit, or `timeout` passes. Returns whether `done` holds.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Ends the loop with `code`; the same as handle().exit(code).
  void exit(int code);
  // Whether the application has asked to quit, and with which code.
  bool exit_requested() const;
  int exit_code() const;

  // Every plug-in, core modules first, in registration order.
  const PluginRegistry& plugins() const;

  // The window registered under `label`, or null; and every window in label order.
  Window* window(std::string_view label) const;
  std::vector<Window*> windows() const;

 private:
  friend class Builder;
  explicit App(std::shared_ptr<detail::AppCore> core);
  void start();

  std::shared_ptr<detail::AppCore> core_;
};

}  // namespace skiff
