/*
 * Answers read-only queries about a window by looking the command name up in a table of lambdas,
 * each of which turns one `Window` getter into JSON. `handles()` only tests whether the command is
 * in that table. `invoke()` chooses the target window, which is the caller's own or the one that
 * the `label` argument names through the app handle that `initialize()` stores. It then resolves
 * the call with the table entry's result, so `initialize()` has to run before any labelled call
 * can find a window.
 */
#include "framework/core/window_module.h"

#include <functional>
#include <map>

#include "framework/window.h"

namespace skiff {
namespace {

using Query = std::function<nlohmann::json(const Window&)>;

// Sizes go out as an object, for example {"width": 800, "height": 600}.
nlohmann::json size_json(PhysicalSize size) {
  return {{"width", size.width}, {"height", size.height}};
}

const std::map<std::string_view, Query>& queries() {
  // Built once, on the first call. The keys are string literals, so the `string_view` keys stay
  // valid for the whole program.
  static const std::map<std::string_view, Query> table = {
      {"title", [](const Window& w) { return nlohmann::json(w.title()); }},
      {"is_always_on_top", [](const Window& w) { return nlohmann::json(w.is_always_on_top()); }},
      {"is_closable", [](const Window& w) { return nlohmann::json(w.is_closable()); }},
      {"is_decorated", [](const Window& w) { return nlohmann::json(w.is_decorated()); }},
      {"is_enabled", [](const Window& w) { return nlohmann::json(w.is_enabled()); }},
      {"is_focused", [](const Window& w) { return nlohmann::json(w.is_focused()); }},
      {"is_fullscreen", [](const Window& w) { return nlohmann::json(w.is_fullscreen()); }},
      {"is_maximizable", [](const Window& w) { return nlohmann::json(w.is_maximizable()); }},
      {"is_maximized", [](const Window& w) { return nlohmann::json(w.is_maximized()); }},
      {"is_minimizable", [](const Window& w) { return nlohmann::json(w.is_minimizable()); }},
      {"is_minimized", [](const Window& w) { return nlohmann::json(w.is_minimized()); }},
      {"is_resizable", [](const Window& w) { return nlohmann::json(w.is_resizable()); }},
      {"is_visible", [](const Window& w) { return nlohmann::json(w.is_visible()); }},
      {"inner_size", [](const Window& w) { return size_json(w.inner_size()); }},
      {"outer_size", [](const Window& w) { return size_json(w.outer_size()); }},
      {"scale_factor", [](const Window& w) { return nlohmann::json(w.scale_factor()); }},
      {"theme", [](const Window& w) { return nlohmann::json(w.theme()); }},
  };
  return table;
}

}  // namespace

Result<void> WindowModule::initialize(const PluginSetup& setup) {
  app_ = setup.app;
  return success();
}

bool WindowModule::handles(std::string_view command) const { return queries().contains(command); }

void WindowModule::invoke(Invocation call) {
  const Window* target = call.window;
  // A missing or null `label` keeps the caller's window. Any value that is not a string is
  // rejected, and the message names the command.
  if (auto label = call.args.find("label"); label != call.args.end() && !label->is_null()) {
    if (!label->is_string()) {
      call.responder.reject("invalid args `label` for command `" + call.command + "`");
      return;
    }
    // When `app_` tests false, `target` becomes null, and the check below reports "window not
    // found".
    target = app_ ? app_.window(label->get<std::string>()) : nullptr;
  }
  if (!target) {
    call.responder.reject("window not found");
    return;
  }
  // `at()` throws `std::out_of_range` for a command that is not in the table, so callers must
  // reach this line only for commands that `handles()` accepted.
  call.responder.resolve(queries().at(call.command)(*target));
}

}  // namespace skiff
