/*
 * Turns a failing ShellExecuteW result into error text. The five results that are also system
 * error codes get the system's own message through the `system_text` callback. A few other results
 * get fixed sentences, and any other result reports its number.
 */
#include "plugins/updater/installer_launcher.h"

namespace velmio {

std::string shell_execute_failure(std::intptr_t result,
                                  const std::function<std::string(int)>& system_text) {
  switch (result) {
    case 0:
      return "the system is out of memory or resources";
    case 2:   // ERROR_FILE_NOT_FOUND
    case 3:   // ERROR_PATH_NOT_FOUND
    case 5:   // SE_ERR_ACCESSDENIED
    case 8:   // SE_ERR_OOM
    case 11:  // ERROR_BAD_FORMAT
      return system_text(static_cast<int>(result));
    case 26:
      return "a sharing violation occurred";
    case 27:
    case 31:
      return "no application is associated with the installer";
    case 28:
    case 29:
    case 30:
      return "the DDE transaction failed";
    case 32:
      return "the specified DLL was not found";
    // For example, a result of 4 matches no case and gives "ShellExecuteW failed with code 4".
    default:
      return "ShellExecuteW failed with code " + std::to_string(result);
  }
}

}  // namespace velmio
