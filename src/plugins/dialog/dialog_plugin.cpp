/*
 * Gives the page native message boxes and file choosers. The page script routes alert and confirm
 * to the message command, and invoke hands message, open and save calls to their handlers.
 */
#include "plugins/dialog/dialog_plugin.h"

#include "plugins/dialog/file_dialogs.h"
#include "plugins/dialog/message_box.h"

namespace velmio {

// alert returns at once, without waiting for the box; confirm resolves true only on "Ok".
std::string DialogPlugin::page_script() const {
  // confirm returns a promise rather than a boolean, and a rejected message call resolves it to
  // false instead of failing.
  return R"JS((() => {
  const show = (args) => window.__SKIFF__.invoke('plugin:dialog|message', args);
  window.alert = function alert(message) {
    show({ message: arguments.length ? String(message) : '' }).catch(() => {});
  };
  window.confirm = function confirm(message) {
    return show({ message: arguments.length ? String(message) : '', buttons: 'OkCancel' })
      .then((answer) => answer === 'Ok', () => false);
  };
})();)JS";
}

bool DialogPlugin::handles(std::string_view command) const {
  return command == "message" || command == "open" || command == "save";
}

void DialogPlugin::invoke(skiff::Invocation call) {
  if (call.command == "message") {
    show_message_box(std::move(call));
  } else if (call.command == "open") {
    show_file_dialog(std::move(call), FileDialogKind::Open);
  } else {
    show_file_dialog(std::move(call), FileDialogKind::Save);
  }
}

}  // namespace velmio
