#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "context/url.h"
#include "context/window_definition.h"

namespace velmio {

struct SecurityConfig {
  // The Content-Security-Policy header for pages served from the asset store; none means pages
  // are served unchanged and the store's script hashes are never asked for.
  std::optional<std::string> content_security_policy;
  // Whether the framework adds its script that freezes the page's Object prototype.
  bool freeze_prototype = false;
  // Whether the framework publishes its page API as a global object.
  bool expose_global_api = false;
  // Whether a protocol serves files of the machine to the page.
  bool file_protocol = false;
};

// How the Windows build finds the web-view runtime. Only the fixed mode points the framework at a
// runtime folder of the application (WEBVIEW2_BROWSER_EXECUTABLE_FOLDER) at start-up.
enum class WebviewRuntimeMode { DownloadBootstrapper, EmbedBootstrapper, OfflineInstaller, Fixed };

struct WindowsPackaging {
  WebviewRuntimeMode webview_runtime_mode = WebviewRuntimeMode::DownloadBootstrapper;
  std::optional<std::filesystem::path> fixed_runtime_folder;  // only with Fixed
};
// Sections this build leaves at their defaults; they have no settings yet.
struct MacPackaging {};
struct LinuxPackaging {};
struct InstallerPackaging {};

struct PackagingConfig {
  // The application's icon files for installers; the window's icon at run time comes from the
  // executable itself.
  std::vector<std::string> icons;
  WindowsPackaging windows;
  MacPackaging macos;
  LinuxPackaging linux_desktop;
  InstallerPackaging installer;
};

// The settings the application was built with; read-only once built.
struct AppConfig {
  std::string identifier;
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  // Where a development build loads the page from instead of the asset store.
  std::optional<Url> dev_server_url;
  // The built web client, relative to the configuration: a directory, not an address.
  std::filesystem::path frontend_dist;
  std::vector<WindowDefinition> windows;
  SecurityConfig security;
  PackagingConfig packaging;
  // Each plug-in's own settings under its name; a plug-in without an entry has none.
  std::map<std::string, nlohmann::json> plugins;
};

}  // namespace velmio
