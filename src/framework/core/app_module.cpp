#include "framework/core/app_module.h"

#include <array>

#include "context/app_context.h"

namespace skiff {
namespace {

constexpr std::array<std::string_view, 5> kCommands = {"name", "version", "identifier",
                                                       "the_skiff_version", "bundle_type"};

}  // namespace

Result<void> AppModule::initialize(const PluginSetup& setup) {
  app_ = setup.app;
  return success();
}

bool AppModule::handles(std::string_view command) const {
  for (auto known : kCommands) {
    if (known == command) return true;
  }
  return false;
}

void AppModule::invoke(Invocation call) {
  if (!app_) {
    call.responder.reject("the app module is not initialised");
    return;
  }
  const velmio::AppContext& context = app_.context();
  if (call.command == "name") {
    call.responder.resolve(context.package_info.name);
  } else if (call.command == "version") {
    call.responder.resolve(context.package_info.version.to_string());
  } else if (call.command == "identifier") {
    call.responder.resolve(context.config.identifier);
  } else if (call.command == "the_skiff_version") {
    call.responder.resolve(std::string(kFrameworkVersion));
  } else if (call.command == "bundle_type") {
    call.responder.resolve(package_kind_ ? nlohmann::json(*package_kind_) : nlohmann::json());
  }
}

}  // namespace skiff
