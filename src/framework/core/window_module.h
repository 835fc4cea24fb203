#pragma once

#include <string_view>

#include "framework/plugin.h"

namespace skiff {

// The core "window" module: read-only facts about a window (the caller's, or the one named by
// the `label` argument).
class WindowModule final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  Result<void> initialize(const PluginSetup& setup) override;
  bool handles(std::string_view command) const override;
  void invoke(Invocation call) override;

 private:
  AppHandle app_;
};

}  // namespace skiff
