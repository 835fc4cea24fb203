/*
 * Serves the `exit` and `restart` commands through the application handle that initialize stores.
 * invoke answers the call before it ends or restarts the program.
 */
#include "plugins/process/process_plugin.h"

#include <limits>

namespace velmio {

Result<void> ProcessPlugin::initialize(const skiff::PluginSetup& setup) {
  app_ = setup.app;
  return success();
}

bool ProcessPlugin::handles(std::string_view command) const {
  return command == "exit" || command == "restart";
}

void ProcessPlugin::invoke(skiff::Invocation call) {
  if (call.command == "restart") {
    // Resolved first so the page gets its reply before the program goes away.
    call.responder.resolve(nullptr);
    app_.restart();
    return;
  }
  int code = 0;
  if (auto given = call.args.find("code"); given != call.args.end() && !given->is_null()) {
    // Accepts only integers that fit in int; a value above the int maximum is refused rather than
    // cut down by the cast below.
    if (!given->is_number_integer() ||
        given->get<std::int64_t>() < std::numeric_limits<int>::min() ||
        given->get<std::int64_t>() > std::numeric_limits<int>::max()) {
      call.responder.reject("invalid args `code` for command `exit`: expected an integer");
      return;
    }
    code = static_cast<int>(given->get<std::int64_t>());
  }
  call.responder.resolve(nullptr);
  app_.exit(code);
}

}  // namespace velmio
