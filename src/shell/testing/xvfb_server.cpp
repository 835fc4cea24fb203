/*
 * Starts Xvfb from PATH, with the write end of a pipe placed at descriptor 3 and named by
 * -displayfd. Xvfb writes the display number it chose there, followed by a newline. The
 * constructor reads that line, stores it as ":N" and points DISPLAY at it for this process and for
 * every program it starts later. The destructor sends SIGTERM and reaps the server.
 */
#include "shell/testing/xvfb_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace velmio::testing_support {

XvfbServer::XvfbServer() {
  int fds[2];
  // Close-on-exec keeps the read end out of Xvfb; the copy made at descriptor 3 does not carry the
  // flag.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Only the write end goes to the server, under a known number.
  constexpr int kDisplayFd = 3;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kDisplayFd);
  std::vector<std::string> argv{"Xvfb",      "-displayfd", std::to_string(kDisplayFd),
                                "-screen",   "0",          "1600x1200x24",
                                "-nolisten", "tcp"};
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  const int result = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, the read below sees end of file if Xvfb exits without
  // reporting, instead of blocking.
  close(fds[1]);
  if (result != 0) {
    close(fds[0]);
    throw std::runtime_error(std::string("cannot start Xvfb (Debian package xvfb): ") +
                             std::strerror(result));
  }
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  if (number.empty()) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not report a display");
  }
  display_ = ":" + number;
  // Children started later inherit this, because ChildProcess hands `environ` to posix_spawn.
  setenv("DISPLAY", display_.c_str(), 1);
  // Keep the test's windows off any Wayland session the developer runs.
  unsetenv("WAYLAND_DISPLAY");
  setenv("GDK_BACKEND", "x11", 1);
}

XvfbServer::~XvfbServer() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace velmio::testing_support
