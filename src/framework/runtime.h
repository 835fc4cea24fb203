#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/window_definition.h"
#include "context/window_icon.h"
#include "framework/asset_protocol.h"
#include "framework/result.h"
#include "framework/window.h"

namespace skiff {

// What the framework needs of a platform: its event loop, its windows and web views, and the asset
// protocol in them. One implementation per platform, chosen by CMake: gtk/ (WebKitGTK) here; a
// WebView2 backend implements the same on Windows. Nothing of it is used off the main thread.

// One window to make: its definition from the configuration and what the framework decides on
// top of it. Window behaviour that the framework adds later joins here, so that every backend is
// told the same.
struct WindowSetup {
  velmio::WindowDefinition definition;
  std::string address;  // the page the web view loads, already resolved
  bool devtools = false;
  // Loads a page that could not be reached again, once a second, until it arrives: in development
  // the window may open before its server answers.
  bool retry_failed_loads = false;
  std::optional<velmio::WindowIcon> icon;  // the application's default window icon
  // Scripts run in the top frame of every page at document start, in order, before the page's own.
  std::vector<std::string> page_scripts;
  BridgeCallHandler on_call;  // every host-command call a page of the window makes
};

// What the runtime is opened with: settings of every web view it makes.
struct RuntimeSettings {
  std::string application_id;    // names the program and its own web storage
  std::string application_name;  // what the program calls itself to an automation client
  AssetHandler asset_handler;    // answers every request of the asset protocol
  // Lets an automation client (a WebDriver) drive the web views; only a test build asks for it
  // (see Builder::automation). A session drives the window that `automation_window` names.
  bool automation = false;
  std::function<Window*()> automation_window;
};

// Every backend saves the downloads that its pages start in the user's downloads folder, under
// the name choose_download_path gives (framework/download_name.h), never over an existing file.
class Runtime {
 public:
  virtual ~Runtime() = default;

  // Makes the window and its web view, shows it as the definition says and starts loading its
  // page. The window's storage follows the definition: the application's own, the folder it
  // names, or a throw-away one for an incognito window.
  virtual Result<std::unique_ptr<Window>> create_window(WindowSetup setup) = 0;

  // Dispatches events until quit().
  virtual void run() = 0;
  // Ends run(); does nothing when the loop is not running.
  virtual void quit() = 0;
  // Dispatches events until `stop` holds or `timeout` passes, for tests and tools.
  virtual void run_until(const std::function<bool()>& stop, std::chrono::milliseconds timeout) = 0;
};

// Opens the platform's display and web-view runtime. Fails when there is none (no display; on
// Windows, no WebView2 runtime).
Result<std::unique_ptr<Runtime>> open_runtime(RuntimeSettings settings);

}  // namespace skiff
