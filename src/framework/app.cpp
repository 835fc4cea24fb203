/*
 * Turns the built core into a running application. start posts on_ready to the main thread once;
 * run then drives the runtime's loop, clears the windows afterwards and, if a restart was asked
 * for, starts a new instance. on_ready creates each configured window marked create through
 * create_window, which builds a WindowSetup with window_setup and stores the window under its
 * label, and a failure there panics. The window's call handler and close handler hold only weak
 * references to the core, so a callback that arrives after the core is gone replies with an error
 * or does nothing.
 */
#include "framework/app.h"

#include <utility>

#include "context/app_context.h"
#include "framework/app_core.h"
#include "framework/command_router.h"
#include "framework/main_thread.h"
#include "framework/page_address.h"
#include "framework/panic.h"
#include "framework/plugin.h"
#include "framework/process_restart.h"
#include "framework/runtime.h"
#include "framework/window.h"
#include "framework/worker_pool.h"

namespace skiff {
namespace {

using detail::AppCore;

// The window as the framework makes it from its definition.
Result<WindowSetup> window_setup(const std::shared_ptr<AppCore>& core,
                                 const velmio::WindowDefinition& definition) {
  // The development-server address goes to page_address only in development mode; otherwise it
  // gets an empty optional.
  std::optional<velmio::Url> dev_server;
  if (core->dev_server) dev_server = core->context.config.dev_server_url;
  auto address = page_address(definition.url, dev_server);
  if (!address) return address.error();

  WindowSetup setup;
  setup.definition = definition;
  setup.address = std::move(address).value();
  // Developer tools come with development builds unless the definition says otherwise.
  setup.devtools = definition.devtools.value_or(core->dev_server);
  // Retrying failed loads follows the same development flag that picks the development-server
  // address.
  setup.retry_failed_loads = core->dev_server;
  setup.icon = core->context.default_window_icon;
  for (const auto& plugin : core->plugins.plugins())
    setup.page_scripts.push_back(plugin->page_script());

  // A weak pointer keeps a window's handler from owning the core that owns the window; a missing
  // core, or a router already reset by App's destructor, gets an error reply instead.
  std::weak_ptr<AppCore> weak = core;
  setup.on_call = [weak](Window& window, std::string_view request, std::string_view page_url,
                         ReplySink reply) {
    auto shared = weak.lock();
    if (!shared || !shared->router) {
      reply(reply_text(nullptr, Error{"the application has ended"}));
      return;
    }
    // The caller carries the window's label in both of its first fields, plus the address of the
    // page that sent the request.
    const Caller caller{window.label(), window.label(), std::string(page_url)};
    shared->router->handle(request, caller, &window, std::move(reply));
  };
  return setup;
}

Result<void> create_window(const std::shared_ptr<AppCore>& core,
                           const velmio::WindowDefinition& definition) {
  // The duplicate check runs before the empty-label check, so an empty label with a window already
  // stored under "" reports the duplicate.
  if (core->windows.contains(definition.label)) {
    return Error{"a window labelled `" + definition.label + "` already exists"};
  }
  if (definition.label.empty()) return Error{"a window needs a label"};
  auto setup = window_setup(core, definition);
  if (!setup) return setup.error();
  auto window = core->runtime->create_window(std::move(setup).value());
  if (!window) return window.error();

  std::weak_ptr<AppCore> weak = core;
  const std::string label = definition.label;
  (*window)->on_closed([weak, label] {
    // Deferred: the window object must not go away inside its own signal handler.
    post_to_main_thread([weak, label] {
      // The core may be gone by the time the posted task runs.
      auto shared = weak.lock();
      if (!shared) return;
      shared->windows.erase(label);
      // Closing the last window ends the loop with code 0 only if no exit was requested, so a code
      // already set by exit() is kept.
      if (shared->windows.empty() && !shared->exit_requested) detail::quit_loop(shared, 0);
    });
  });
  core->windows.emplace(label, std::move(window).value());
  return success();
}

// The moment the running loop is ready: windows, the asset source's set-up call, the hook.
void on_ready(const std::shared_ptr<AppCore>& core) {
  // Windows are created in configuration order, before the asset source's set-up and the hook, so
  // the hook can find them by label.
  for (const auto& definition : core->context.config.windows) {
    if (!definition.create) continue;
    if (auto created = create_window(core, definition); !created) {
      panic("Failed to setup app: " + created.error().message);
    }
  }
  if (core->context.assets) core->context.assets->setup();
  if (core->setup) {
    if (auto done = core->setup(AppHandle(core)); !done) {
      panic("Failed to setup app: " + done.error().message);
    }
  }
}

}  // namespace

App::App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;

App::~App() {
  // A moved-from App holds a null core and tears nothing down.
  if (!core_) return;
  core_->windows.clear();
  core_->runtime.reset();
  // Background tasks may still use the plug-ins, so they finish first.
  core_->workers.reset();
  // With the router gone, any late page call gets the "the application has ended" reply.
  core_->router.reset();
  // Plug-ins hold handles to the core; dropping them here breaks that cycle on the main thread.
  core_->plugins = PluginRegistry();
}

AppHandle App::handle() const { return AppHandle(core_); }

const velmio::AppContext& App::context() const { return core_->context; }

void App::start() {
  // The flag keeps on_ready from being posted twice when run_until and run are both called.
  if (core_->started) return;
  core_->started = true;
  std::weak_ptr<AppCore> weak = core_;
  post_to_main_thread([weak] {
    if (auto core = weak.lock()) on_ready(core);
  });
}

int App::run() {
  start();
  // If an exit was already requested, the loop is never entered and the posted on_ready may never
  // run.
  if (!core_->exit_requested) core_->runtime->run();
  // The windows are destroyed before a new instance starts.
  core_->windows.clear();
  if (core_->restart_requested) {
    if (auto started = start_new_instance(); !started) {
      panic("failed to restart the application: " + started.error().message);
    }
  }
  return core_->exit_code;
}

bool App::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  start();
  // The predicate is captured by reference and checked by the runtime; the result is done() asked
  // again, so a quit or timeout yields false unless done also holds.
  core_->runtime->run_until([&] { return done() || core_->exit_requested; }, timeout);
  return done();
}

void App::exit(int code) { detail::quit_loop(core_, code); }

bool App::exit_requested() const { return core_->exit_requested; }

int App::exit_code() const { return core_->exit_code; }

const PluginRegistry& App::plugins() const { return core_->plugins; }

Window* App::window(std::string_view label) const { return handle().window(label); }

// The map orders by label, so the result does too; the pointers stay owned by the map and go away
// when a window closes and is erased.
std::vector<Window*> App::windows() const {
  std::vector<Window*> result;
  for (const auto& [label, window] : core_->windows) result.push_back(window.get());
  return result;
}

}  // namespace skiff
