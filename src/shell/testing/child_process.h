#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmio::testing_support {

// A program started by a test, with its standard output and error captured. The destructor kills
// it if it still runs.
class ChildProcess {
 public:
  // Starts `argv[0]` (a path) with the test's environment. Throws std::runtime_error on failure.
  explicit ChildProcess(const std::vector<std::string>& argv);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // Waits for the program to end, reading its output meanwhile. Returns its exit status, or
  // nothing when `timeout` passed first (the program then still runs) or it died by a signal.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  bool running();

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  void drain(int timeout_ms);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
  bool reaped_ = false;
};

}  // namespace velmio::testing_support
