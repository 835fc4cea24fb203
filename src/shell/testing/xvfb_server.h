#pragma once

#include <sys/types.h>

#include <string>

namespace velmio::testing_support {

// A private X server for window tests. Xvfb picks a free display itself (-displayfd), so tests
// that run at the same time never race for one. Sets DISPLAY for this process and the programs
// it starts; the destructor stops the server.
class XvfbServer {
 public:
  // Throws std::runtime_error when Xvfb cannot be started.
  XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer();

  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace velmio::testing_support
