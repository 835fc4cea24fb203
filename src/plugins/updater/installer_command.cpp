/*
 * Builds the command that starts a Windows installer for an update, for NSIS installers and for
 * MSI packages run by msiexec. Each builder collects every parameter twice through its add lambda.
 * The raw text goes into arguments, and a form quoted for the installer's parser goes into a
 * parallel list that is joined by spaces into parameters. quote_nsis_argument and
 * escape_msi_property_argument quote the program's own arguments, which are handed on for the
 * relaunch.
 */
#include "plugins/updater/installer_command.h"

#include "base/enum_names.h"

namespace velmio {
namespace {

// Joins with single spaces; an empty list gives empty text.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

// Each install mode's switch; basicUi has none for an NSIS installer.
constexpr auto kNsisSwitches = enum_names<InstallMode>({
    {"/P", InstallMode::Passive},
    {"/S", InstallMode::Quiet},
});
// Unlike NSIS, every MSI mode here has a switch, basicUi included.
constexpr auto kMsiSwitches = enum_names<InstallMode>({
    {"/passive", InstallMode::Passive},
    {"/quiet", InstallMode::Quiet},
    {"/qb+", InstallMode::BasicUi},
});

std::string msi_switch(InstallMode mode) { return std::string(kMsiSwitches.text(mode)); }

}  // namespace

std::string quote_nsis_argument(std::string_view argument) {
  // Enclosed when empty, so the argument is not lost, or when it holds a space, tab or "/".
  const bool enclose = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (enclose) out += '"';
  // Backslashes are held back until the next character shows whether they come before a quote.
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Before a quote, each held backslash is doubled and one more escapes the quote: a\"b
      // becomes a\\\"b.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(enclose ? backslashes * 2 : backslashes, '\\');
  if (enclose) out += '"';
  return out;
}

std::string escape_msi_property_argument(std::string_view argument) {
  if (argument.empty()) return "\"\"\"\"";
  if (argument.find_first_of(" \"") == std::string_view::npos) return std::string(argument);
  std::string escaped;
  for (const char c : argument) {
    if (c == '"') {
      escaped += "\"\"\"\"";
    } else {
      escaped += c;
    }
  }
  // Only an argument starting with '-' keeps its name= part outside the quotes. For --a=b=c d the
  // first '=' is at index 3, so outside is 4 and the result is --a=""b=c d"".
  std::size_t outside = 0;
  if (escaped.starts_with('-')) {
    if (const std::size_t equals = escaped.find('='); equals != std::string::npos) {
      outside = equals + 1;
    }
  }
  return escaped.substr(0, outside) + "\"\"" + escaped.substr(outside) + "\"\"";
}

InstallerCommand nsis_command(std::string installer, const InstallOptions& options) {
  std::vector<std::string> quoted;
  InstallerCommand command{InstallerKind::Nsis, std::move(installer), {}, {}};
  // Pushes the raw text and the quoted text together, so arguments and the quoted list stay in the
  // same order.
  const auto add = [&](const std::string& raw, std::string text) {
    command.arguments.push_back(raw);
    quoted.push_back(std::move(text));
  };
  // BasicUi has no entry in the table, and its empty text adds no switch.
  if (const std::string mode(kNsisSwitches.text(options.mode)); !mode.empty()) add(mode, mode);
  add("/UPDATE", "/UPDATE");
  if (options.relaunch) {
    // BasicUi drops /R as well.
    if (options.mode != InstallMode::BasicUi) add("/R", "/R");
    add("/ARGS", "/ARGS");
    // Only the command-line text is quoted; arguments keep the process arguments as given.
    for (const auto& argument : options.process_args) add(argument, quote_nsis_argument(argument));
  }
  for (const auto& argument : options.installer_args) add(argument, argument);
  command.parameters = join(quoted);
  return command;
}

InstallerCommand msi_command(std::string package, const InstallOptions& options,
                             const std::optional<std::string>& system_root) {
  InstallerCommand command{InstallerKind::Msi,
                           system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe",
                           {},
                           {}};
  std::vector<std::string> quoted;
  const auto add = [&](const std::string& raw, std::string text) {
    command.arguments.push_back(raw);
    quoted.push_back(std::move(text));
  };
  add("/i", "/i");
  // The package path is enclosed in quotes as given, with no escaping inside it.
  add(package, "\"" + package + "\"");
  add(msi_switch(options.mode), msi_switch(options.mode));
  add("/promptrestart", "/promptrestart");
  // The configured arguments come before the relaunch properties here, unlike in nsis_command.
  for (const auto& argument : options.installer_args) add(argument, argument);
  if (options.relaunch) {
    add("AUTOLAUNCHAPP=True", "AUTOLAUNCHAPP=True");
    std::vector<std::string> escaped;
    for (const auto& argument : options.process_args) {
      escaped.push_back(escape_msi_property_argument(argument));
    }
    // All escaped arguments go inside one pair of quotes: {"--x", "a b"} gives LAUNCHAPPARGS="--x
    // ""a b""", and no arguments give LAUNCHAPPARGS="".
    const std::string property = "LAUNCHAPPARGS=\"" + join(escaped) + "\"";
    add(property, property);
  }
  command.parameters = join(quoted);
  return command;
}

}  // namespace velmio
