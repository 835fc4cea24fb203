/*
 * Starts a program with its standard output and error redirected into two pipes, and collects what
 * it writes into two strings. `wait` alternates a non-blocking `running` check with 50 ms `drain`
 * polls until the program ends or the deadline passes, then keeps draining until a pass reads
 * nothing. `running` reaps the program once and remembers it; the status is kept only for a normal
 * exit. The destructor kills and reaps a program that was never reaped, then closes both read
 * ends.
 */
#include "shell/testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace velmio::testing_support {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int out[2];
  int err[2];
  // Close-on-exec keeps the read ends out of the child; dup2 gives the child its own descriptors 1
  // and 2 without that flag.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int result = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or the pipes would never report hang-up after the child
  // exits.
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  if (result != 0) {
    close(out_fd_);
    close(err_fd_);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(result));
  }
}

ChildProcess::~ChildProcess() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void ChildProcess::drain(int timeout_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (poll(fds, 2, timeout_ms) <= 0) return;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    // POLLHUP is accepted so that the last bytes are still read after the child has closed its
    // end; a read of 0 at end of file appends nothing.
    if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
  }
}

bool ChildProcess::running() {
  if (reaped_) return false;
  int status = 0;
  // WNOHANG gives 0 while the child runs, and an error of -1 is also treated as still running.
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  reaped_ = true;
  // A death by signal leaves status_ empty, so wait returns nothing.
  if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
  return false;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    drain(50);
  }
  // Whatever the program wrote before it ended is still in the pipes.
  for (int i = 0; i < 100; ++i) {
    // Each pass reads at most 4096 bytes per stream, so this caps the tail at 100 × 4096 bytes per
    // stream.
    const std::size_t before = out_.size() + err_.size();
    drain(0);
    if (out_.size() + err_.size() == before) break;
  }
  return status_;
}

}  // namespace velmio::testing_support
