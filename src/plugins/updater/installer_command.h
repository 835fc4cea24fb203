#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/updater_settings.h"

namespace velmio {

enum class InstallerKind { Nsis, Msi };

// What to start to install a staged package.
struct InstallerCommand {
  InstallerKind kind = InstallerKind::Nsis;
  std::string program;  // UTF-8
  // The parameters one by one, as the started program receives them.
  std::vector<std::string> arguments;
  // The same parameters as one Windows command-line text, quoted for the installer's parser.
  std::string parameters;
};

struct InstallOptions {
  InstallMode mode = InstallMode::Passive;
  std::vector<std::string> installer_args;  // from the configuration, passed as they are
  std::vector<std::string> process_args;    // this program's own, handed on for the relaunch
  bool relaunch = true;
};

// The mode switch, "/UPDATE", then (relaunching) "/R" unless in basicUi mode, "/ARGS" and the
// process arguments, then the configured installer arguments.
InstallerCommand nsis_command(std::string installer, const InstallOptions& options);

// msiexec (under `system_root` when known) with "/i", the package, the mode switch,
// "/promptrestart", the configured installer arguments and (relaunching) AUTOLAUNCHAPP and
// LAUNCHAPPARGS. The package path is quoted: temporary directories may hold spaces.
InstallerCommand msi_command(std::string package, const InstallOptions& options,
                             const std::optional<std::string>& system_root);

// One process argument on an NSIS installer's command line: enclosed in double quotes when empty
// or holding a space, tab or "/"; quotes escaped with a backslash, and the backslashes before a
// quote (or before the closing quote) doubled.
std::string quote_nsis_argument(std::string_view argument);

// One process argument inside the LAUNCHAPPARGS property: empty as four double quotes, plain
// words as they are, anything with a space or quote between doubled double quotes (a "-name=" part
// stays outside) with every quote written four times.
std::string escape_msi_property_argument(std::string_view argument);

}  // namespace velmio
