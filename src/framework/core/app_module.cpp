/*
 * Answers the core app module's read-only commands from a fixed table keyed by command name; each
 * entry reads one fact from the app context or from the package kind given at construction.
 */
#include "framework/core/app_module.h"

#include <functional>
#include <map>

#include "context/app_context.h"

namespace skiff {
namespace {

using Fact = std::function<nlohmann::json(const velmio::AppContext&,
                                          const std::optional<std::string>& package_kind)>;

const std::map<std::string_view, Fact>& facts() {
  using Context = const velmio::AppContext&;
  using Kind = const std::optional<std::string>&;
  // Built once on first use and shared by handles and invoke, so a command is taken exactly when
  // it has an entry here; bundle_type answers null when no package kind was given.
  static const std::map<std::string_view, Fact> table = {
      {"name", [](Context c, Kind) { return nlohmann::json(c.package_info.name); }},
      {"version",
       [](Context c, Kind) { return nlohmann::json(c.package_info.version.to_string()); }},
      {"identifier", [](Context c, Kind) { return nlohmann::json(c.config.identifier); }},
      {"the_skiff_version", [](Context, Kind) { return nlohmann::json(kFrameworkVersion); }},
      {"bundle_type", [](Context, Kind k) { return k ? nlohmann::json(*k) : nlohmann::json(); }},
  };
  return table;
}

}  // namespace

Result<void> AppModule::initialize(const PluginSetup& setup) {
  app_ = setup.app;
  return success();
}

bool AppModule::handles(std::string_view command) const { return facts().contains(command); }

void AppModule::invoke(Invocation call) {
  // Before initialize stores the handle, calls are rejected instead of reading a context.
  if (!app_) {
    call.responder.reject("the app module is not initialised");
    return;
  }
  // at does not throw for calls that passed handles, as the router checks handles before it
  // invokes.
  call.responder.resolve(facts().at(call.command)(app_.context(), package_kind_));
}

}  // namespace skiff
