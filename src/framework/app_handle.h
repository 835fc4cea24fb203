#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace velmio {
struct AppContext;
}

namespace skiff {

class Plugin;
class Window;

namespace detail {
struct AppCore;
}

// A shared reference to the running application, cheap to copy and safe to use from any
// thread (the calls marked "main thread" aside). The update task and the plug-ins' background
// work hold one; it shares nothing else with the window.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

  explicit operator bool() const { return core_ != nullptr; }

  // The context the application was built from; read-only for the life of the application.
  const velmio::AppContext& context() const;

  // The plug-in registered under `name` (core modules included), or null.
  Plugin* plugin(std::string_view name) const;
  template <class T>
  T* plugin_as(std::string_view name) const {
    return dynamic_cast<T*>(plugin(name));
  }

  // Runs `task` on the asynchronous runtime's worker threads; nobody waits for it.
  void spawn(std::function<void()> task) const;

  // Runs `task` on the main thread, from the event loop (after the caller returns).
  void run_on_main_thread(std::function<void()> task) const;

  // Ends the event loop with `code` as the program's exit code.
  void exit(int code) const;

  // Ends the event loop and starts the program anew with its own arguments once the windows are
  // gone; the loop's exit code is then 0.
  void restart() const;

  // Main thread only: the window registered under `label`, or null.
  Window* window(std::string_view label) const;

  const std::shared_ptr<detail::AppCore>& core() const { return core_; }

 private:
  std::shared_ptr<detail::AppCore> core_;
};

}  // namespace skiff
