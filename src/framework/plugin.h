#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "context/command_grants.h"
#include "framework/app_handle.h"
#include "framework/responder.h"
#include "framework/result.h"

namespace skiff {

class Window;

// What a plug-in receives while the application is built.
struct PluginSetup {
  AppHandle app;
  // This plug-in's member of the configuration's plug-in settings, or null when it has none.
  const nlohmann::json* settings = nullptr;
};

// One command call that passed the access check, addressed to this plug-in.
struct Invocation {
  std::string command;  // the command name alone: "message" of "plugin:dialog|message"
  nlohmann::json args = nlohmann::json::object();
  std::string window_label;
  // The calling window; null when the call was dispatched without one. Main thread only.
  Window* window = nullptr;
  // The grants that let the call through.
  std::vector<velmio::CommandGrant> grants;
  Responder responder;
};

// A host plug-in, known by its name: commands "plugin:<name>|<command>" reach it.
class Plugin {
 public:
  virtual ~Plugin() = default;

  virtual std::string_view name() const = 0;

  // Called once while the application is built; an error fails the build.
  virtual Result<void> initialize(const PluginSetup& setup) {
    (void)setup;
    return success();
  }

  // Script run in the top frame of every page at document start, before the page's own scripts.
  virtual std::string page_script() const { return {}; }

  // Whether this plug-in carries out `command`; other commands are answered "not found".
  virtual bool handles(std::string_view command) const = 0;

  // Called on the main thread for a command that handles() accepted. Answer through
  // call.responder, at once or later from any thread.
  virtual void invoke(Invocation call) = 0;
};

}  // namespace skiff
