/*
 * Helpers the updater tests share: a temporary directory that is removed on destruction, running
 * an outside program and waiting for it, and reading and writing whole files in binary mode. Every
 * failure throws std::runtime_error, except in the TempDirectory destructor, which ignores errors
 * from removal.
 */
#include "plugins/updater/testing/test_tools.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace velmio::testing_support {

TempDirectory::TempDirectory() {
  // mkdtemp replaces the trailing XXXXXX in place with unique characters and creates the
  // directory, so the edited pattern is the new path.
  std::string pattern = (std::filesystem::temp_directory_path() / "velmio-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  // Errors are dropped because a destructor must not throw.
  std::filesystem::remove_all(path_, ignored);
}

void run_tool(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input reads /dev/null and both outputs go there, so a tool that asks for input sees
  // end of file instead of waiting.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // posix_spawnp takes mutable char pointers ending in a null; the strings in argv outlive the
  // call.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // The p variant searches PATH for args[0]; it returns an error number instead of setting errno.
  const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) {
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(started));
  }
  int status = 0;
  // A tool killed by a signal fails just as one exiting nonzero does; the message lists the whole
  // command.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string command;
    for (const auto& arg : argv) command += " " + arg;
    throw std::runtime_error("failed:" + command);
  }
}

std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes are copied unchanged, since binary mode leaves line endings as they are.
std::vector<std::uint8_t> read_binary_file(const std::filesystem::path& path) {
  const std::string text = read_text_file(path);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Checked after the write, so both a file that could not be opened and a failed write throw.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace velmio::testing_support
