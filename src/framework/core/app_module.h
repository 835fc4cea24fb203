#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/plugin.h"

namespace skiff {

// Skiff's own version, reported by the app module.
inline constexpr std::string_view kFrameworkVersion = "0.1.0";

// The core "app" module: the application's read-only facts.
class AppModule final : public Plugin {
 public:
  explicit AppModule(std::optional<std::string> package_kind = std::nullopt)
      : package_kind_(std::move(package_kind)) {}

  std::string_view name() const override { return "app"; }
  Result<void> initialize(const PluginSetup& setup) override;
  bool handles(std::string_view command) const override;
  void invoke(Invocation call) override;

 private:
  AppHandle app_;
  std::optional<std::string> package_kind_;
};

}  // namespace skiff
