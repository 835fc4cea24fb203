/*
 * Linux versions of the process queries. The executable path and command line are read from the
 * kernel's /proc/self entries, and the rest uses lstat, geteuid and the standard library.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "plugins/updater/running_program.h"

namespace velmio {

Result<RunningProgram> running_program() {
  std::error_code error;
  RunningProgram program;
  program.executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Error{error.message()};

  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string command_line((std::istreambuf_iterator<char>(file)),
                                 std::istreambuf_iterator<char>());
  // NUL-terminated arguments, the program path first.
  std::size_t start = command_line.find('\0');
  // Starting after the first NUL skips the program path. For example, "prog\0-a\0b\0" yields "-a"
  // then "b", and the loop stops at the final NUL. An unreadable file gives no arguments.
  while (start != std::string::npos && start + 1 < command_line.size()) {
    const std::size_t end = command_line.find('\0', start + 1);
    program.arguments.push_back(command_line.substr(start + 1, end - start - 1));
    start = end;
  }
  return program;
}

bool owned_by_this_user(const std::filesystem::path& path) {
  struct stat info {};
  // lstat examines a link itself, and the owner is compared with the effective user id.
  return lstat(path.c_str(), &info) == 0 && info.st_uid == geteuid();
}

Result<std::filesystem::path> system_temp_directory() {
  std::error_code error;
  std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) return Error{error.message()};
  return temp;
}

std::optional<std::string> system_root() {
  if (const char* root = std::getenv("SYSTEMROOT")) return std::string(root);
  return std::nullopt;
}

}  // namespace velmio
