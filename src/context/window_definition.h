#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "context/url.h"

namespace velmio {

// Where a window's page comes from.
struct AppPathUrl {  // a path inside the embedded asset store: "index.html"
  std::string path;
  friend bool operator==(const AppPathUrl&, const AppPathUrl&) = default;
};
struct ExternalUrl {  // an "http" or "https" address
  Url url;
  friend bool operator==(const ExternalUrl&, const ExternalUrl&) = default;
};
struct CustomProtocolUrl {  // an address with any other scheme
  Url url;
  friend bool operator==(const CustomProtocolUrl&, const CustomProtocolUrl&) = default;
};
using WindowUrl = std::variant<AppPathUrl, ExternalUrl, CustomProtocolUrl>;

enum class Theme { Light, Dark };
enum class TitleBarStyle : std::uint8_t { Visible = 0, Transparent = 1, Overlay = 2 };
enum class ScrollBarStyle { Default, FluentOverlay };
enum class BackgroundThrottlingPolicy { Disabled, Suspend, Throttle };
enum class NewWindowPolicy { Allow, Deny };

struct WindowPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
};

// Keep the window inside its monitor: a plain switch, or with a margin kept free.
struct PreventOverflowMargin {
  double width = 0;
  double height = 0;
  friend bool operator==(const PreventOverflowMargin&, const PreventOverflowMargin&) = default;
};
using PreventOverflow = std::variant<bool, PreventOverflowMargin>;

struct Color {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
  friend bool operator==(const Color&, const Color&) = default;
};

struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Color> color;
  friend bool operator==(const WindowEffects&, const WindowEffects&) = default;
};

using Identifier16 = std::array<std::uint8_t, 16>;

// Title a window gets when its definition names none.
inline constexpr std::string_view kDefaultWindowTitle = "Skiff";

// One window the framework creates at start-up. The member initialisers are what the JSON reader
// gives an absent key; the fields keep their declared order.
struct WindowDefinition {
  std::string label = "main";
  bool create = true;
  WindowUrl url = AppPathUrl{"index.html"};
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<PreventOverflow> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = std::string(kDefaultWindowTitle);
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  bool no_redirection_bitmap = false;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<WindowPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<Url> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool browser_accelerator_keys = true;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Color> background_color;
  std::optional<BackgroundThrottlingPolicy> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::filesystem::path> data_directory;
  std::optional<Identifier16> data_store_identifier;
  std::optional<Identifier16> profile_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  bool limit_navigations_to_app_bound_domains = false;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool general_autofill_enabled = true;
  std::optional<NewWindowPolicy> on_new_window;

  friend bool operator==(const WindowDefinition&, const WindowDefinition&) = default;
};

// Reads a definition from a JSON object keyed by the camel-case names ("minWidth"). Absent keys
// take the member initialisers above; an unknown key or a value of the wrong form is an error
// naming the key.
Result<WindowDefinition> read_window_definition(const nlohmann::json& object);

// A text that parses as a URL is external ("http", "https") or custom-protocol (any other
// scheme); anything else is a path inside the asset store.
WindowUrl read_window_url(std::string_view text);

// Compared in lower case: "transparent" and "overlay" name styles 1 and 2, anything else 0.
TitleBarStyle read_title_bar_style(std::string_view text);

}  // namespace velmio
