/*
 * Collects options and plug-ins, then build checks its preconditions, makes the shared core, opens
 * the runtime, creates the worker pool, registers the core modules ahead of the given plug-ins,
 * initialises each with its configuration section and creates the command router last. Any failure
 * returns an Error instead of an App.
 */
#include "framework/builder.h"

#include <utility>

#include "context/app_context.h"
#include "framework/app_core.h"
#include "framework/automation_switch.h"
#include "framework/command_router.h"
#include "framework/content_security.h"
#include "framework/core/app_module.h"
#include "framework/core/window_module.h"
#include "framework/runtime.h"
#include "framework/window.h"
#include "framework/worker_pool.h"

namespace skiff {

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
  // The preconditions are checked before any core or runtime exists, so a refusal leaves nothing
  // to tear down.
  if (dev_server_ && !context.config.dev_server_url) {
    return Error{"development mode needs the configuration's development-server address"};
  }
  if (automation_ && !detail::automation_sessions_allowed()) {
    return Error{
        "automation sessions are refused: this framework was built without the test "
        "switch SKIFF_AUTOMATION"};
  }
  // An explicit handler or the context's asset source must exist for the asset protocol to have
  // something to serve.
  if (!asset_handler_ && !context.assets) {
    return Error{"no asset source: the asset protocol has nothing to serve"};
  }
  auto core = std::make_shared<detail::AppCore>(std::move(context));
  const velmio::AppConfig& config = core->context.config;
  RuntimeSettings settings;
  settings.application_id = config.identifier;
  // Without a product name, the identifier is also the application's name.
  settings.application_name = config.product_name.value_or(config.identifier);
  // By default the asset protocol answers from the context, which lives as long as the core.
  settings.asset_handler =
      asset_handler_ ? std::move(*asset_handler_) : context_asset_handler(core->context);
  settings.automation = automation_;
  // An automation session drives the first window of the configuration that exists.
  settings.automation_window = [weak = std::weak_ptr<detail::AppCore>(core)]() -> Window* {
    auto shared = weak.lock();
    if (!shared) return nullptr;
    for (const auto& definition : shared->context.config.windows) {
      // Windows are tried in configuration order, not label order; those not created or already
      // closed are skipped.
      if (Window* window = AppHandle(shared).window(definition.label)) return window;
    }
    return nullptr;
  };
  auto runtime = open_runtime(std::move(settings));
  if (!runtime) return runtime.error();
  core->runtime = std::move(runtime).value();
  core->setup = std::move(setup_);
  core->dev_server = dev_server_;
  core->workers = std::make_unique<WorkerPool>(worker_threads_);
  // The App exists before the plug-ins initialise, so returning on a failed plug-in destroys it
  // and runs App's teardown of the core.
  App app(core);

  // Core modules first; the registered plug-ins follow in their order.
  core->plugins.add(std::make_unique<AppModule>(package_kind_));
  core->plugins.add(std::make_unique<WindowModule>());
  for (auto& plugin : plugins_.take_all()) core->plugins.add(std::move(plugin));

  for (const auto& plugin : core->plugins.plugins()) {
    const std::string name(plugin->name());
    // A plug-in's settings are looked up under its name; one without a section gets null.
    const auto settings = core->context.config.plugins.find(name);
    PluginSetup setup{AppHandle(core),
                      settings == core->context.config.plugins.end() ? nullptr : &settings->second};
    // Plug-ins initialise in registry order, core modules first; the first failure ends the build
    // and names the plug-in.
    if (auto initialised = plugin->initialize(setup); !initialised) {
      return Error{"failed to initialise plug-in `" + name + "`: " + initialised.error().message};
    }
  }

  velmio::LocalContentRule local;
  local.scheme = std::string(kAssetScheme);
  local.host = "localhost";
  // dev_server_url can be dereferenced here: development mode without it was refused at the start
  // of build.
  if (core->dev_server) local.base_address = core->context.config.dev_server_url->href();
  // The router comes last, once every plug-in has initialised, and gets the core's access
  // authority together with the mutex that guards it.
  core->router = std::make_unique<CommandRouter>(
      core->context.access_authority, core->authority_lock, core->plugins, std::move(local));
  return app;
}

}  // namespace skiff
