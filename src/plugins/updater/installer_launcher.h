#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "plugins/updater/installer_command.h"

namespace velmio {

// Starts a staged installer: the one step of an update that belongs to the operating system.
class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;
  // Returns once the installer runs on by itself; the caller then ends this program.
  virtual Result<void> launch(const InstallerCommand& command) = 0;
};

// Windows: the shell's ShellExecuteW with the verb "open". Linux: posix_spawn of a staged program
// this system can run (an ELF file or a script); Windows installers and MSI packages are refused
// with an error naming the kind.
std::unique_ptr<InstallerLauncher> platform_installer_launcher();

// The error text for a ShellExecuteW result of 32 or less; `system_text` gives the system's
// message for an error code (the results 2, 3, 5, 8 and 11 are such codes).
std::string shell_execute_failure(std::intptr_t result,
                                  const std::function<std::string(int)>& system_text);

}  // namespace velmio
