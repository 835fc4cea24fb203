#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/asset_protocol.h"
#include "framework/plugin.h"
#include "framework/plugin_registry.h"
#include "framework/result.h"
#include "framework/setup_hook.h"

namespace velmio {
struct AppContext;
}

namespace skiff {

// The application builder: plug-ins, the setup hook and a few framework settings, then build()
// with the application context.
class Builder {
 public:
  // Default settings: no plug-ins, a setup hook that does nothing, pages from the asset source.
  Builder();

  // Registers a plug-in. A plug-in whose name is already registered is removed first, so the new
  // one ends up last.
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  // Replaces the setup hook.
  Builder& setup(SetupHook hook);
  // Development mode: windows whose page is a path of the asset store load it from the
  // configuration's development-server address instead. Executables compiled with
  // SKIFF_DEV_SERVER (CMake target skiff_dev_server_mode) turn it on with
  // `builder.dev_server(skiff::kDevServerBuild)`.
  Builder& dev_server(bool on);
  // Lets an automation client (WebKitWebDriver) drive the windows' web views: the application's
  // web context accepts automation sessions and answers a session's request for a browsing
  // context with the first window of the configuration. Only a test program linked with the
  // framework's test switch (the skiff_automation object, made with the CMake option
  // SKIFF_AUTOMATION) has it; anywhere else build() refuses it, so a shipped program can never be
  // remote-controlled.
  Builder& automation(bool on);
  // Answers the asset protocol's requests with `handler` instead of serve_asset over the
  // context's asset source.
  Builder& asset_handler(AssetHandler handler);
  // The kind of package the executable ships in ("nsis", "msi", "deb", ...); reported by the app
  // module's bundle_type. None by default.
  Builder& package_kind(std::string kind);
  // Worker threads of the asynchronous runtime; 0 (the default) picks one per processor.
  Builder& worker_threads(std::size_t count);

  const PluginRegistry& plugins() const { return plugins_; }

  // Builds the application: opens the display, creates the asynchronous runtime, adds the core
  // modules ahead of the registered plug-ins and initialises every plug-in with its member of the
  // configuration's plug-in settings. Fails when the display cannot be opened or a plug-in
  // rejects its settings.
  Result<App> build(velmio::AppContext context) &&;

 private:
  PluginRegistry plugins_;
  SetupHook setup_;
  bool dev_server_ = false;
  bool automation_ = false;
  std::optional<AssetHandler> asset_handler_;
  std::optional<std::string> package_kind_;
  std::size_t worker_threads_ = 0;
};

}  // namespace skiff
