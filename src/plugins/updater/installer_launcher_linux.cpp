/*
 * Starts a staged installer on Linux by spawning it as a child process with this process's
 * environment. launch refuses MSI packages first, then any file whose first bytes are neither an
 * ELF header nor "#!". It then makes the file executable by its owner and spawns it with its path
 * as argv[0], followed by the command's arguments. Success means only that posix_spawn returned
 * zero; the child is not waited for.
 */
#include <spawn.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>

#include "plugins/updater/installer_launcher.h"

extern char** environ;

namespace velmio {
namespace {

// Whether this system can start the file itself: an ELF program or a script.
bool runs_here(const std::string& path) {
  std::array<char, 4> head{};
  std::ifstream file(path, std::ios::binary);
  file.read(head.data(), head.size());
  // gcount limits the view to the bytes actually read, so a missing file or one shorter than the
  // prefix gives a short or empty view and counts as not runnable.
  const std::string_view start(head.data(), static_cast<std::size_t>(file.gcount()));
  return start.starts_with(
             "\x7f"
             "ELF") ||
         start.starts_with("#!");
}

class SpawnLauncher final : public InstallerLauncher {
 public:
  Result<void> launch(const InstallerCommand& command) override {
    if (command.kind == InstallerKind::Msi) {
      return Error{"MSI packages cannot be installed on this system"};
    }
    if (!runs_here(command.program)) {
      return Error{"NSIS installers cannot be installed on this system"};
    }
    // Staged files are written without execute permission; this one was verified first.
    if (chmod(command.program.c_str(), 0700) != 0) {
      return Error{std::generic_category().message(errno)};
    }
    // posix_spawn takes non-const char*, so the path and arguments are copied into local strings
    // that live through the call, and the array ends with the null pointer it requires.
    std::vector<char*> argv;
    std::string program = command.program;
    argv.push_back(program.data());
    std::vector<std::string> arguments = command.arguments;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (const int failed =
            posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ)) {
      return Error{std::generic_category().message(failed)};
    }
    return success();
  }
};

}  // namespace

std::unique_ptr<InstallerLauncher> platform_installer_launcher() {
  return std::make_unique<SpawnLauncher>();
}

}  // namespace velmio
