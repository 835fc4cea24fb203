/*
 * Starts a second copy of the running program with the same arguments and leaves the current
 * process running. The executable path comes from the /proc/self/exe link, and the arguments come
 * from the NUL-separated /proc/self/cmdline. Both are passed to an asynchronous spawn, and a
 * failed link read or spawn returns GLib's message as an error.
 */
#include "framework/process_restart.h"

#include <glib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/gtk/gobject_ptr.h"

namespace skiff {

Result<void> start_new_instance() {
  GErrorPtr error;
  GCharPtr executable(g_file_read_link("/proc/self/exe", error.out()));
  if (!executable) return Error{error.message()};

  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string command_line((std::istreambuf_iterator<char>(file)),
                                 std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  // cmdline ends with a NUL, so "a\0b\0" yields "a" and "b" and the loop stops at the string's
  // end; a tail without a NUL is cut at npos.
  for (std::size_t start = 0; start < command_line.size();) {
    const std::size_t end = command_line.find('\0', start);
    arguments.push_back(command_line.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (arguments.empty()) arguments.emplace_back();
  // argv[0] becomes the resolved path, so the spawn, which does not search PATH, finds the same
  // binary.
  arguments.front() = executable.get();

  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                     error.out())) {
    return Error{error.message()};
  }
  return success();
}

}  // namespace skiff
