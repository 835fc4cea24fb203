#pragma once

#include <string_view>

#include "framework/plugin.h"

namespace velmio {

// Exit and restart of the application.
class ProcessPlugin final : public skiff::Plugin {
 public:
  std::string_view name() const override { return "process"; }
  Result<void> initialize(const skiff::PluginSetup& setup) override;
  bool handles(std::string_view command) const override;
  // exit: `code` (an integer, 0 when absent) becomes the program's exit code. restart: the
  // program starts anew with its own arguments.
  void invoke(skiff::Invocation call) override;

 private:
  skiff::AppHandle app_;
};

}  // namespace velmio
