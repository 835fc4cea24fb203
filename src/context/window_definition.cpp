#include "context/window_definition.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "base/ascii.h"
#include "base/enum_names.h"

namespace velmio {
namespace {

using Json = nlohmann::json;
// Reads one key's value into the definition; an error text names what was expected.
using Reader = std::function<Result<void>(WindowDefinition&, const Json&)>;

Error expected(std::string_view what) { return Error{"must be " + std::string(what)}; }

Reader boolean(bool WindowDefinition::*field) {
  return [field](WindowDefinition& w, const Json& v) -> Result<void> {
    if (!v.is_boolean()) return expected("true or false");
    w.*field = v.get<bool>();
    return success();
  };
}

Reader optional_boolean(std::optional<bool> WindowDefinition::*field) {
  return [field](WindowDefinition& w, const Json& v) -> Result<void> {
    if (v.is_null()) return (w.*field).reset(), success();
    if (!v.is_boolean()) return expected("true, false or null");
    w.*field = v.get<bool>();
    return success();
  };
}

Reader number(double WindowDefinition::*field) {
  return [field](WindowDefinition& w, const Json& v) -> Result<void> {
    if (!v.is_number()) return expected("a number");
    w.*field = v.get<double>();
    return success();
  };
}

Reader optional_number(std::optional<double> WindowDefinition::*field) {
  return [field](WindowDefinition& w, const Json& v) -> Result<void> {
    if (v.is_null()) return (w.*field).reset(), success();
    if (!v.is_number()) return expected("a number or null");
    w.*field = v.get<double>();
    return success();
  };
}

Reader text(std::string WindowDefinition::*field) {
  return [field](WindowDefinition& w, const Json& v) -> Result<void> {
    if (!v.is_string()) return expected("a text");
    w.*field = v.get<std::string>();
    return success();
  };
}

Reader optional_text(std::optional<std::string> WindowDefinition::*field) {
  return [field](WindowDefinition& w, const Json& v) -> Result<void> {
    if (v.is_null()) return (w.*field).reset(), success();
    if (!v.is_string()) return expected("a text or null");
    w.*field = v.get<std::string>();
    return success();
  };
}

// An optional field read by `parse`, which yields the value or an error text.
template <class T>
Reader optional_of(std::optional<T> WindowDefinition::*field,
                   std::function<Result<T>(const Json&)> parse) {
  return [field, parse](WindowDefinition& w, const Json& v) -> Result<void> {
    if (v.is_null()) return (w.*field).reset(), success();
    auto parsed = parse(v);
    if (!parsed) return parsed.error();
    w.*field = std::move(*parsed);
    return success();
  };
}

Result<std::uint8_t> colour_channel(const Json& v) {
  if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 255) {
    return Error{"must hold numbers from 0 to 255"};
  }
  return static_cast<std::uint8_t>(v.get<std::int64_t>());
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#rrggbb", "#rrggbbaa", or [r, g, b] / [r, g, b, a].
Result<Color> parse_color(const Json& v) {
  const auto bad = Error{"must be \"#rrggbb\", \"#rrggbbaa\" or [r, g, b(, a)]"};
  std::array<std::uint8_t, 4> channels{0, 0, 0, 255};
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if ((s.size() != 7 && s.size() != 9) || s[0] != '#') return bad;
    for (std::size_t i = 1; i < s.size(); i += 2) {
      const int hi = hex_value(s[i]);
      const int lo = hex_value(s[i + 1]);
      if (hi < 0 || lo < 0) return bad;
      channels[(i - 1) / 2] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
  } else if (v.is_array() && (v.size() == 3 || v.size() == 4)) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto channel = colour_channel(v[i]);
      if (!channel) return channel.error();
      channels[i] = *channel;
    }
  } else {
    return bad;
  }
  return Color{channels[0], channels[1], channels[2], channels[3]};
}

Result<double> member_number(const Json& object, const char* key) {
  if (!object.contains(key) || !object[key].is_number()) {
    return Error{"needs a number `" + std::string(key) + "`"};
  }
  return object[key].get<double>();
}

Result<WindowPosition> parse_position(const Json& v) {
  if (!v.is_object()) return Error{"must be an object with `x` and `y`"};
  auto x = member_number(v, "x");
  if (!x) return x.error();
  auto y = member_number(v, "y");
  if (!y) return y.error();
  return WindowPosition{*x, *y};
}

Result<PreventOverflow> parse_prevent_overflow(const Json& v) {
  if (v.is_boolean()) return PreventOverflow{v.get<bool>()};
  if (!v.is_object()) {
    return Error{"must be true, false or an object with `width` and `height`"};
  }
  auto width = member_number(v, "width");
  if (!width) return width.error();
  auto height = member_number(v, "height");
  if (!height) return height.error();
  return PreventOverflow{PreventOverflowMargin{*width, *height}};
}

Result<WindowEffects> parse_effects(const Json& v) {
  if (!v.is_object() || !v.contains("effects") || !v["effects"].is_array()) {
    return Error{"must be an object with an `effects` list"};
  }
  WindowEffects effects;
  for (const auto& effect : v["effects"]) {
    if (!effect.is_string()) return Error{"`effects` must hold texts"};
    effects.effects.push_back(effect.get<std::string>());
  }
  for (const auto& [key, value] : v.items()) {
    if (key == "effects") continue;
    if (key == "state" && value.is_string()) {
      effects.state = value.get<std::string>();
    } else if (key == "radius" && value.is_number()) {
      effects.radius = value.get<double>();
    } else if (key == "color") {
      auto color = parse_color(value);
      if (!color) return Error{"`color` " + color.error().message};
      effects.color = *color;
    } else {
      return Error{"has an unknown or malformed member `" + key + "`"};
    }
  }
  return effects;
}

Result<Identifier16> parse_identifier16(const Json& v) {
  if (!v.is_array() || v.size() != 16) {
    return Error{"must be a list of 16 byte values"};
  }
  Identifier16 id{};
  for (std::size_t i = 0; i < 16; ++i) {
    auto byte = colour_channel(v[i]);
    if (!byte) return Error{"must be a list of 16 byte values"};
    id[i] = *byte;
  }
  return id;
}

constexpr auto kThemes = enum_names<Theme>({{"light", Theme::Light}, {"dark", Theme::Dark}});
constexpr auto kTitleBarStyles =
    enum_names<TitleBarStyle>({{"visible", TitleBarStyle::Visible},
                               {"transparent", TitleBarStyle::Transparent},
                               {"overlay", TitleBarStyle::Overlay}});
constexpr auto kScrollBarStyles = enum_names<ScrollBarStyle>(
    {{"default", ScrollBarStyle::Default}, {"fluentOverlay", ScrollBarStyle::FluentOverlay}});
constexpr auto kThrottlingPolicies =
    enum_names<BackgroundThrottlingPolicy>({{"disabled", BackgroundThrottlingPolicy::Disabled},
                                            {"suspend", BackgroundThrottlingPolicy::Suspend},
                                            {"throttle", BackgroundThrottlingPolicy::Throttle}});
constexpr auto kNewWindowPolicies = enum_names<NewWindowPolicy>(
    {{"allow", NewWindowPolicy::Allow}, {"deny", NewWindowPolicy::Deny}});

// A text that one of `names` names.
template <class E, std::size_t N>
std::function<Result<E>(const Json&)> one_of(const EnumNames<E, N>& names) {
  return [&names](const Json& v) -> Result<E> {
    if (v.is_string()) {
      if (auto value = names.parse(v.get<std::string>())) return *value;
    }
    return Error{"must be one of " + names.quoted()};
  };
}

template <class E, std::size_t N>
Reader choice(E WindowDefinition::*field, const EnumNames<E, N>& names) {
  return [field, read = one_of(names)](WindowDefinition& w, const Json& v) -> Result<void> {
    auto value = read(v);
    if (!value) return value.error();
    w.*field = *value;
    return success();
  };
}

const std::unordered_map<std::string_view, Reader>& readers() {
  using W = WindowDefinition;
  static const std::unordered_map<std::string_view, Reader> table = {
      {"label", text(&W::label)},
      {"create", boolean(&W::create)},
      {"url",
       [](W& w, const Json& v) -> Result<void> {
         if (!v.is_string()) return expected("a text");
         w.url = read_window_url(v.get<std::string>());
         return success();
       }},
      {"userAgent", optional_text(&W::user_agent)},
      {"dragDropEnabled", boolean(&W::drag_drop_enabled)},
      {"center", boolean(&W::center)},
      {"x", optional_number(&W::x)},
      {"y", optional_number(&W::y)},
      {"width", number(&W::width)},
      {"height", number(&W::height)},
      {"minWidth", optional_number(&W::min_width)},
      {"minHeight", optional_number(&W::min_height)},
      {"maxWidth", optional_number(&W::max_width)},
      {"maxHeight", optional_number(&W::max_height)},
      {"preventOverflow",
       optional_of<PreventOverflow>(&W::prevent_overflow, parse_prevent_overflow)},
      {"resizable", boolean(&W::resizable)},
      {"maximizable", boolean(&W::maximizable)},
      {"minimizable", boolean(&W::minimizable)},
      {"closable", boolean(&W::closable)},
      {"title", text(&W::title)},
      {"fullscreen", boolean(&W::fullscreen)},
      {"focus", boolean(&W::focus)},
      {"focusable", boolean(&W::focusable)},
      {"transparent", boolean(&W::transparent)},
      {"maximized", boolean(&W::maximized)},
      {"visible", boolean(&W::visible)},
      {"decorations", boolean(&W::decorations)},
      {"alwaysOnBottom", boolean(&W::always_on_bottom)},
      {"alwaysOnTop", boolean(&W::always_on_top)},
      {"visibleOnAllWorkspaces", boolean(&W::visible_on_all_workspaces)},
      {"contentProtected", boolean(&W::content_protected)},
      {"skipTaskbar", boolean(&W::skip_taskbar)},
      {"windowClassname", optional_text(&W::window_classname)},
      {"noRedirectionBitmap", boolean(&W::no_redirection_bitmap)},
      {"theme", optional_of<Theme>(&W::theme, one_of(kThemes))},
      {"titleBarStyle",
       [](W& w, const Json& v) -> Result<void> {
         if (!v.is_string()) return expected("a text");
         w.title_bar_style = read_title_bar_style(v.get<std::string>());
         return success();
       }},
      {"trafficLightPosition",
       optional_of<WindowPosition>(&W::traffic_light_position, parse_position)},
      {"hiddenTitle", boolean(&W::hidden_title)},
      {"acceptFirstMouse", boolean(&W::accept_first_mouse)},
      {"tabbingIdentifier", optional_text(&W::tabbing_identifier)},
      {"additionalBrowserArgs", optional_text(&W::additional_browser_args)},
      {"shadow", boolean(&W::shadow)},
      {"windowEffects", optional_of<WindowEffects>(&W::window_effects, parse_effects)},
      {"incognito", boolean(&W::incognito)},
      {"parent", optional_text(&W::parent)},
      {"proxyUrl", optional_of<Url>(&W::proxy_url,
                                    [](const Json& v) -> Result<Url> {
                                      if (!v.is_string()) {
                                        return Error{"must be a URL text"};
                                      }
                                      auto url = Url::parse(v.get<std::string>());
                                      if (!url)
                                        return Error{"is not a URL: " + url.error().message};
                                      return *url;
                                    })},
      {"zoomHotkeysEnabled", boolean(&W::zoom_hotkeys_enabled)},
      {"browserExtensionsEnabled", boolean(&W::browser_extensions_enabled)},
      {"browserAcceleratorKeys", boolean(&W::browser_accelerator_keys)},
      {"useHttpsScheme", boolean(&W::use_https_scheme)},
      {"devtools", optional_boolean(&W::devtools)},
      {"backgroundColor", optional_of<Color>(&W::background_color, parse_color)},
      {"backgroundThrottling", optional_of<BackgroundThrottlingPolicy>(
                                   &W::background_throttling, one_of(kThrottlingPolicies))},
      {"javascriptDisabled", boolean(&W::javascript_disabled)},
      {"allowLinkPreview", boolean(&W::allow_link_preview)},
      {"disableInputAccessoryView", boolean(&W::disable_input_accessory_view)},
      {"dataDirectory",
       optional_of<std::filesystem::path>(&W::data_directory,
                                          [](const Json& v) -> Result<std::filesystem::path> {
                                            if (!v.is_string()) return Error{"must be a path text"};
                                            return std::filesystem::path(v.get<std::string>());
                                          })},
      {"dataStoreIdentifier",
       optional_of<Identifier16>(&W::data_store_identifier, parse_identifier16)},
      {"profileIdentifier", optional_of<Identifier16>(&W::profile_identifier, parse_identifier16)},
      {"scrollBarStyle", choice(&W::scroll_bar_style, kScrollBarStyles)},
      {"limitNavigationsToAppBoundDomains", boolean(&W::limit_navigations_to_app_bound_domains)},
      {"activityName", optional_text(&W::activity_name)},
      {"createdByActivityName", optional_text(&W::created_by_activity_name)},
      {"requestedBySceneIdentifier", optional_text(&W::requested_by_scene_identifier)},
      {"generalAutofillEnabled", boolean(&W::general_autofill_enabled)},
      {"onNewWindow", optional_of<NewWindowPolicy>(&W::on_new_window, one_of(kNewWindowPolicies))},
  };
  return table;
}

}  // namespace

WindowUrl read_window_url(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) return AppPathUrl{std::string(text)};
  if (url->scheme() == "http" || url->scheme() == "https") return ExternalUrl{std::move(*url)};
  return CustomProtocolUrl{std::move(*url)};
}

TitleBarStyle read_title_bar_style(std::string_view text) {
  return kTitleBarStyles.parse(ascii_lowered(text)).value_or(TitleBarStyle::Visible);
}

Result<WindowDefinition> read_window_definition(const nlohmann::json& object) {
  if (!object.is_object()) return Error{"a window definition must be an object"};
  WindowDefinition window;
  const auto& table = readers();
  for (const auto& [key, value] : object.items()) {
    const auto reader = table.find(key);
    if (reader == table.end()) return Error{"unknown window setting `" + key + "`"};
    if (auto read = reader->second(window, value); !read) {
      return Error{"window setting `" + key + "` " + read.error().message};
    }
  }
  return window;
}

}  // namespace velmio
