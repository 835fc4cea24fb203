// The built programs as a user starts them, watched from outside over a private X server.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "shell/context_thread.h"
#include "shell/testing/child_process.h"
#include "shell/testing/x11_window_probe.h"
#include "shell/testing/xvfb_server.h"

namespace velmio {
namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::XvfbServer;

class ShellProcess : public testing::Test {
 protected:
  static void SetUpTestSuite() { display_server = std::make_unique<XvfbServer>(); }
  static void TearDownTestSuite() { display_server.reset(); }

  static std::unique_ptr<XvfbServer> display_server;
};
std::unique_ptr<XvfbServer> ShellProcess::display_server;

TEST_F(ShellProcess, OpensItsWindowIgnoresArgumentsAndExitsWithTheLoopsCodeWhenClosed) {
  // Arguments are the installer's business; start-up does not look at them.
  ChildProcess velmio({VELMIO_PROGRAM, "--no-such-option", "index.html"});
  testing_support::X11WindowProbe screen(display_server->display());

  std::optional<testing_support::ToplevelWindow> window;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!window && velmio.running() && std::chrono::steady_clock::now() < deadline) {
    window = screen.find("Velmio");
    if (!window) std::this_thread::sleep_for(50ms);  // polling another process's windows
  }
  ASSERT_TRUE(window) << (velmio.wait(1s), velmio.err());
  EXPECT_EQ(window->width, 1200);
  EXPECT_EQ(window->height, 800);
  EXPECT_EQ(window->min_size, std::make_optional(std::make_pair(900, 600)));
  EXPECT_EQ(window->max_size, std::nullopt);
  // The application's icon, compiled in from icons/icon.png, is the window's.
  EXPECT_EQ(window->icon_size, std::make_optional(std::make_pair(128, 128)));

  screen.request_close(window->id);
  EXPECT_EQ(velmio.wait(30s), 0) << velmio.err();
}

TEST_F(ShellProcess, AContextThatPanicsEndsStartUpWithTheFixedLineAndStatus101) {
  ChildProcess probe({VELMIO_SHELL_PROBE, "context-panics"});
  EXPECT_EQ(probe.wait(30s), 101);
  const std::string& err = probe.err();
  // The thread's own report, then the one fixed line, and nothing after it.
  EXPECT_EQ(err.rfind("thread 'context-builder' panicked at ", 0), 0u) << err;
  EXPECT_NE(err.find("\ncalled `Result::unwrap()` on an `Err` value: invalid version text\n"),
            std::string::npos)
      << err;
  const std::string fixed = std::string(kContextPanicLine) + "\n";
  ASSERT_GE(err.size(), fixed.size());
  EXPECT_EQ(err.substr(err.size() - fixed.size()), fixed) << err;
  EXPECT_EQ(probe.out(), "");
}

TEST_F(ShellProcess, AnApplicationThatCannotBeBuiltStopsWithErrorWhileRunningVelmio) {
  ChildProcess probe({VELMIO_SHELL_PROBE, "insecure-updater"});
  EXPECT_EQ(probe.wait(30s), 101);
  EXPECT_EQ(probe.err().rfind("thread 'main' panicked at ", 0), 0u) << probe.err();
  // The framework's error follows; here it carries the updater's refusal.
  EXPECT_NE(probe.err().find("\nerror while running Velmio: "), std::string::npos) << probe.err();
  EXPECT_NE(probe.err().find("The configured updater endpoint must use a secure protocol like "
                             "`https`."),
            std::string::npos)
      << probe.err();
}

}  // namespace
}  // namespace velmio
