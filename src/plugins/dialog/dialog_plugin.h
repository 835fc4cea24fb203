#pragma once

#include <string>
#include <string_view>

#include "framework/plugin.h"

namespace velmio {

// Native dialogs: message boxes and file choosers that never block the event loop. Its page
// script turns the page's alert and confirm into message boxes.
class DialogPlugin final : public skiff::Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  std::string page_script() const override;
  bool handles(std::string_view command) const override;
  void invoke(skiff::Invocation call) override;
};

}  // namespace velmio
