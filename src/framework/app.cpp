#include "framework/app.h"

#include <gtk/gtk.h>

#include <utility>

#include "assets/serve_asset.h"
#include "context/app_context.h"
#include "framework/app_core.h"
#include "framework/builder.h"
#include "framework/core/app_module.h"
#include "framework/core/window_module.h"
#include "framework/main_thread.h"
#include "framework/page_address.h"
#include "framework/panic.h"
#include "framework/process_restart.h"

namespace skiff {
namespace {

using detail::AppCore;

void quit_loop(const std::shared_ptr<AppCore>& core, int code) {
  core->exit_code = code;
  core->exit_requested = true;
  // Wakes the loop; gtk_main only runs inside App::run.
  post_to_main_thread([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

WindowOptions window_options(const velmio::WindowDefinition& definition, std::string address,
                             bool dev_build, bool automation) {
  WindowOptions options;
  options.label = definition.label;
  options.url = std::move(address);
  options.title = definition.title;
  options.user_agent = definition.user_agent;
  options.center = definition.center;
  options.x = definition.x;
  options.y = definition.y;
  options.width = definition.width;
  options.height = definition.height;
  options.min_width = definition.min_width;
  options.min_height = definition.min_height;
  options.max_width = definition.max_width;
  options.max_height = definition.max_height;
  options.resizable = definition.resizable;
  options.maximizable = definition.maximizable;
  options.minimizable = definition.minimizable;
  options.closable = definition.closable;
  options.fullscreen = definition.fullscreen;
  options.focus = definition.focus;
  options.transparent = definition.transparent;
  options.maximized = definition.maximized;
  options.visible = definition.visible;
  options.decorations = definition.decorations;
  options.always_on_top = definition.always_on_top;
  options.skip_taskbar = definition.skip_taskbar;
  options.incognito = definition.incognito;
  // Developer tools come with development builds unless the definition says otherwise.
  options.devtools = definition.devtools.value_or(dev_build);
  options.retry_failed_loads = dev_build;
  options.javascript_disabled = definition.javascript_disabled;
  options.automation = automation;
  if (definition.background_color) {
    const auto& c = *definition.background_color;
    options.background_color = std::array<std::uint8_t, 4>{c.red, c.green, c.blue, c.alpha};
  }
  if (definition.data_directory) options.data_directory = definition.data_directory->string();
  return options;
}

// An automation session asks for a browsing context: it gets the web view of the first window of
// the configuration, which was made to be driven.
WebKitWebView* automation_browsing_context(WebKitAutomationSession*, gpointer data) {
  auto& core = *static_cast<AppCore*>(data);
  for (const auto& definition : core.context.config.windows) {
    auto found = core.windows.find(definition.label);
    if (found != core.windows.end()) return found->second->web_view();
  }
  return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& core = *static_cast<AppCore*>(data);
  // The driver reports this as the session's browserName.
  const auto& config = core.context.config;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, config.product_name.value_or(config.identifier).c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_browsing_context), data);
}

// One web context per storage: the application's own data directory, a directory a window
// names, or a throw-away store for an incognito window.
WebKitWebContext* web_context_for(AppCore& core, const WindowOptions& options) {
  std::string key = options.incognito ? "incognito:" + options.label
                                      : "data:" + options.data_directory.value_or("");
  if (auto found = core.web_contexts.find(key); found != core.web_contexts.end()) {
    return found->second.get();
  }
  GObjectPtr<WebKitWebContext> context;
  if (options.incognito) {
    context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
  } else {
    const std::string identifier = core.context.config.identifier;
    GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr));
    GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr));
    const std::string data = options.data_directory.value_or(data_dir.get());
    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache_dir.get(), nullptr));
    context = GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
  }
  register_asset_protocol(context.get(), core.asset_handler);
  // Only one web context of a process can accept automation: the first window's.
  if (core.automation && core.automation_context == nullptr) {
    core.automation_context = context.get();
    webkit_web_context_set_automation_allowed(context.get(), TRUE);
    g_signal_connect(context.get(), "automation-started", G_CALLBACK(on_automation_started), &core);
  }
  return core.web_contexts.emplace(std::move(key), std::move(context)).first->second.get();
}

Result<void> create_window(const std::shared_ptr<AppCore>& core,
                           const velmio::WindowDefinition& definition) {
  if (core->windows.contains(definition.label)) {
    return Error{"a window labelled `" + definition.label + "` already exists"};
  }
  std::optional<velmio::Url> dev_server;
  if (core->dev_server) dev_server = core->context.config.dev_server_url;
  auto address = page_address(definition.url, dev_server);
  if (!address) return address.error();
  WindowOptions options =
      window_options(definition, std::move(address).value(), core->dev_server, core->automation);

  std::vector<std::string> scripts;
  for (const auto& plugin : core->plugins.plugins()) scripts.push_back(plugin->page_script());

  std::weak_ptr<AppCore> weak = core;
  BridgeCallHandler on_call = [weak](Window& window, std::string_view request,
                                     std::string_view page_url, ReplySink reply) {
    auto shared = weak.lock();
    if (!shared || !shared->router) {
      reply(reply_text(nullptr, Error{"the application has ended"}));
      return;
    }
    const Caller caller{window.label(), window.label(), std::string(page_url)};
    shared->router->handle(request, caller, &window, std::move(reply));
  };
  auto window =
      Window::create(options, web_context_for(*core, options), scripts, std::move(on_call));
  if (!window) return window.error();
  const std::string label = definition.label;
  (*window)->on_closed([weak, label] {
    // Deferred: the window object must not go away inside its own signal handler.
    post_to_main_thread([weak, label] {
      auto shared = weak.lock();
      if (!shared) return;
      shared->windows.erase(label);
      if (shared->windows.empty() && !shared->exit_requested) quit_loop(shared, 0);
    });
  });
  core->windows.emplace(label, std::move(window).value());
  return success();
}

// The moment the running loop is ready: windows, the asset source's set-up call, the hook.
void on_ready(const std::shared_ptr<AppCore>& core) {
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

// AppHandle

const velmio::AppContext& AppHandle::context() const { return core_->context; }

Plugin* AppHandle::plugin(std::string_view name) const {
  return core_ ? core_->plugins.find(name) : nullptr;
}

void AppHandle::spawn(std::function<void()> task) const {
  if (core_ && core_->workers) core_->workers->spawn(std::move(task));
}

void AppHandle::run_on_main_thread(std::function<void()> task) const {
  post_to_main_thread(std::move(task));
}

void AppHandle::exit(int code) const {
  if (core_) quit_loop(core_, code);
}

void AppHandle::restart() const {
  if (!core_) return;
  core_->restart_requested = true;
  quit_loop(core_, 0);
}

Window* AppHandle::window(std::string_view label) const {
  if (!core_) return nullptr;
  auto found = core_->windows.find(label);
  return found == core_->windows.end() ? nullptr : found->second.get();
}

// App

App::App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;

App::~App() {
  if (!core_) return;
  core_->windows.clear();
  core_->automation_context = nullptr;
  core_->web_contexts.clear();
  // Background tasks may still use the plug-ins, so they finish first.
  core_->workers.reset();
  core_->router.reset();
  // Plug-ins hold handles to the core; dropping them here breaks that cycle on the main thread.
  core_->plugins = PluginRegistry();
}

AppHandle App::handle() const { return AppHandle(core_); }

const velmio::AppContext& App::context() const { return core_->context; }

void App::start() {
  if (core_->started) return;
  core_->started = true;
  std::weak_ptr<AppCore> weak = core_;
  post_to_main_thread([weak] {
    if (auto core = weak.lock()) on_ready(core);
  });
}

int App::run() {
  start();
  if (!core_->exit_requested) gtk_main();
  core_->windows.clear();
  if (core_->restart_requested) {
    if (auto started = start_new_instance(); !started) {
      panic("failed to restart the application: " + started.error().message);
    }
  }
  return core_->exit_code;
}

namespace {
gboolean mark_timed_out(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}
}  // namespace

bool App::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  start();
  bool timed_out = false;
  const guint timer =
      g_timeout_add(static_cast<guint>(timeout.count()), mark_timed_out, &timed_out);
  while (!done() && !timed_out && !core_->exit_requested) {
    g_main_context_iteration(nullptr, TRUE);
  }
  if (!timed_out) g_source_remove(timer);
  return done();
}

void App::exit(int code) { quit_loop(core_, code); }

bool App::exit_requested() const { return core_->exit_requested; }

int App::exit_code() const { return core_->exit_code; }

const PluginRegistry& App::plugins() const { return core_->plugins; }

Window* App::window(std::string_view label) const { return handle().window(label); }

std::vector<Window*> App::windows() const {
  std::vector<Window*> result;
  for (const auto& [label, window] : core_->windows) result.push_back(window.get());
  return result;
}

// Builder

Builder::Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.add(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::dev_server(bool on) {
  dev_server_ = on;
  return *this;
}

Builder& Builder::automation(bool on) {
  automation_ = on;
  return *this;
}

Builder& Builder::asset_handler(AssetHandler handler) {
  asset_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::package_kind(std::string kind) {
  package_kind_ = std::move(kind);
  return *this;
}

Builder& Builder::worker_threads(std::size_t count) {
  worker_threads_ = count;
  return *this;
}

Result<App> Builder::build(velmio::AppContext context) && {
  if (dev_server_ && !context.config.dev_server_url) {
    return Error{"development mode needs the configuration's development-server address"};
  }
#ifndef SKIFF_AUTOMATION
  if (automation_) {
    return Error{
        "automation sessions are refused: this framework was built without the test "
        "switch SKIFF_AUTOMATION"};
  }
#endif
  if (g_get_prgname() == nullptr) g_set_prgname(context.config.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};

  auto core = std::make_shared<AppCore>(std::move(context));
  core->setup = std::move(setup_);
  core->dev_server = dev_server_;
  core->automation = automation_;
  core->package_kind = package_kind_;
  core->workers = std::make_unique<WorkerPool>(worker_threads_);
  if (asset_handler_) {
    core->asset_handler = std::move(*asset_handler_);
  } else if (core->context.assets) {
    // By default the asset protocol answers from the context's own asset source, which lives
    // as long as the application core.
    const velmio::AssetSource* source = core->context.assets.get();
    velmio::AssetReader read = [source](std::string_view key) { return source->read_asset(key); };
    core->asset_handler = [read = std::move(read)](std::string_view address) {
      return velmio::serve_asset(read, address);
    };
  } else {
    return Error{"no asset source: the asset protocol has nothing to serve"};
  }
  App app(core);

  // Core modules first; the registered plug-ins follow in their order.
  core->plugins.add(std::make_unique<AppModule>(package_kind_));
  core->plugins.add(std::make_unique<WindowModule>());
  for (auto& plugin : plugins_.take_all()) core->plugins.add(std::move(plugin));

  for (const auto& plugin : core->plugins.plugins()) {
    const std::string name(plugin->name());
    const auto settings = core->context.config.plugins.find(name);
    PluginSetup setup{AppHandle(core),
                      settings == core->context.config.plugins.end() ? nullptr : &settings->second};
    if (auto initialised = plugin->initialize(setup); !initialised) {
      return Error{"failed to initialise plug-in `" + name + "`: " + initialised.error().message};
    }
  }

  velmio::LocalContentRule local;
  local.scheme = std::string(kAssetScheme);
  local.host = "localhost";
  if (core->dev_server) local.base_address = core->context.config.dev_server_url->href();
  core->router = std::make_unique<CommandRouter>(
      core->context.access_authority, core->authority_lock, core->plugins, std::move(local));
  return app;
}

}  // namespace skiff
