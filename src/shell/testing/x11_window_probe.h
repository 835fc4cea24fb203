#pragma once

#include <memory>
#include <optional>
#include <string>

namespace velmio::testing_support {

// What another program's top-level window looks like to the X server.
struct ToplevelWindow {
  unsigned long id = 0;
  int width = 0;
  int height = 0;
  std::optional<std::pair<int, int>> min_size;
  std::optional<std::pair<int, int>> max_size;
  // Width and height of the first icon the window offers the desktop (_NET_WM_ICON), if any.
  std::optional<std::pair<int, int>> icon_size;
};

// A connection to the X server that looks at other programs' windows. Kept apart from the tests
// because Xlib's macros clash with GoogleTest's names.
class X11WindowProbe {
 public:
  // Throws std::runtime_error when the display cannot be opened.
  explicit X11WindowProbe(const std::string& display);
  ~X11WindowProbe();
  X11WindowProbe(const X11WindowProbe&) = delete;
  X11WindowProbe& operator=(const X11WindowProbe&) = delete;

  // The mapped top-level window titled `title`, if there is one now.
  std::optional<ToplevelWindow> find(const std::string& title);
  // Asks the window to close, as a window manager does when the user clicks its close button.
  void request_close(unsigned long id);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace velmio::testing_support
