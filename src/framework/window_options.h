#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace skiff {

// How one window and its web view are made: what the framework takes from a window definition,
// with the page address already resolved.
struct WindowOptions {
  std::string label = "main";
  std::string url;  // the address the web view loads
  std::string title = "Skiff";
  std::optional<std::string> user_agent;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool focus = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool incognito = false;
  std::optional<std::string> data_directory;  // the web view's storage; the application's if none
  bool devtools = false;
  // Loads a page that could not be reached again, once a second, until it arrives: in development
  // the window may open before its server answers.
  bool retry_failed_loads = false;
  bool javascript_disabled = false;
  // The web view may be driven by an automation session (test builds only; see Builder).
  bool automation = false;
  std::optional<std::array<std::uint8_t, 4>> background_color;  // red, green, blue, alpha
};

}  // namespace skiff
