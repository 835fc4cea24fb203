#pragma once

#include <string_view>
#include <tuple>
#include <utility>

#include "base/enum_names.h"
#include "context/app_config.h"
#include "context/window_definition.h"

namespace velmio {

// The names the configuration gives to the window definition's settings and to its choices. The
// readers read the configuration with these tables and the context generator writes the
// program's constants with them, so each name is spelled once.

inline constexpr auto kThemes = enum_names<Theme>({{"light", Theme::Light}, {"dark", Theme::Dark}});
inline constexpr auto kTitleBarStyles =
    enum_names<TitleBarStyle>({{"visible", TitleBarStyle::Visible},
                               {"transparent", TitleBarStyle::Transparent},
                               {"overlay", TitleBarStyle::Overlay}});
inline constexpr auto kScrollBarStyles = enum_names<ScrollBarStyle>(
    {{"default", ScrollBarStyle::Default}, {"fluentOverlay", ScrollBarStyle::FluentOverlay}});
inline constexpr auto kThrottlingPolicies =
    enum_names<BackgroundThrottlingPolicy>({{"disabled", BackgroundThrottlingPolicy::Disabled},
                                            {"suspend", BackgroundThrottlingPolicy::Suspend},
                                            {"throttle", BackgroundThrottlingPolicy::Throttle}});
inline constexpr auto kNewWindowPolicies = enum_names<NewWindowPolicy>(
    {{"allow", NewWindowPolicy::Allow}, {"deny", NewWindowPolicy::Deny}});
inline constexpr auto kWebviewRuntimeModes = enum_names<WebviewRuntimeMode>(
    {{"downloadBootstrapper", WebviewRuntimeMode::DownloadBootstrapper},
     {"embedBootstrapper", WebviewRuntimeMode::EmbedBootstrapper},
     {"offlineInstaller", WebviewRuntimeMode::OfflineInstaller},
     {"fixed", WebviewRuntimeMode::Fixed}});

// The table of each choice, found by its enumeration, and the table's name in C++, which the
// context generator writes into the program's constants. The name is taken from the table itself,
// so the two cannot drift apart.
#define VELMIO_CHOICE_TABLE(Enum, table)                 \
  constexpr const auto& names_of(Enum) { return table; } \
  constexpr std::string_view table_name_of(Enum) { return #table; }

VELMIO_CHOICE_TABLE(Theme, kThemes)
VELMIO_CHOICE_TABLE(TitleBarStyle, kTitleBarStyles)
VELMIO_CHOICE_TABLE(ScrollBarStyle, kScrollBarStyles)
VELMIO_CHOICE_TABLE(BackgroundThrottlingPolicy, kThrottlingPolicies)
VELMIO_CHOICE_TABLE(NewWindowPolicy, kNewWindowPolicies)
VELMIO_CHOICE_TABLE(WebviewRuntimeMode, kWebviewRuntimeModes)

#undef VELMIO_CHOICE_TABLE

// One setting of a window definition: its key in the configuration, the member that holds it and
// that member's name in C++.
template <class T>
struct WindowField {
  std::string_view key;
  std::string_view member_name;
  T WindowDefinition::*member;
};

// The member's name is taken from the member itself, so the two cannot drift apart.
#define VELMIO_WINDOW_FIELD(key, member) \
  WindowField<decltype(WindowDefinition::member)> { key, #member, &WindowDefinition::member }

// Every setting, in the definition's declared order.
inline constexpr std::tuple kWindowFields{
    VELMIO_WINDOW_FIELD("label", label),
    VELMIO_WINDOW_FIELD("create", create),
    VELMIO_WINDOW_FIELD("url", url),
    VELMIO_WINDOW_FIELD("userAgent", user_agent),
    VELMIO_WINDOW_FIELD("dragDropEnabled", drag_drop_enabled),
    VELMIO_WINDOW_FIELD("center", center),
    VELMIO_WINDOW_FIELD("x", x),
    VELMIO_WINDOW_FIELD("y", y),
    VELMIO_WINDOW_FIELD("width", width),
    VELMIO_WINDOW_FIELD("height", height),
    VELMIO_WINDOW_FIELD("minWidth", min_width),
    VELMIO_WINDOW_FIELD("minHeight", min_height),
    VELMIO_WINDOW_FIELD("maxWidth", max_width),
    VELMIO_WINDOW_FIELD("maxHeight", max_height),
    VELMIO_WINDOW_FIELD("preventOverflow", prevent_overflow),
    VELMIO_WINDOW_FIELD("resizable", resizable),
    VELMIO_WINDOW_FIELD("maximizable", maximizable),
    VELMIO_WINDOW_FIELD("minimizable", minimizable),
    VELMIO_WINDOW_FIELD("closable", closable),
    VELMIO_WINDOW_FIELD("title", title),
    VELMIO_WINDOW_FIELD("fullscreen", fullscreen),
    VELMIO_WINDOW_FIELD("focus", focus),
    VELMIO_WINDOW_FIELD("focusable", focusable),
    VELMIO_WINDOW_FIELD("transparent", transparent),
    VELMIO_WINDOW_FIELD("maximized", maximized),
    VELMIO_WINDOW_FIELD("visible", visible),
    VELMIO_WINDOW_FIELD("decorations", decorations),
    VELMIO_WINDOW_FIELD("alwaysOnBottom", always_on_bottom),
    VELMIO_WINDOW_FIELD("alwaysOnTop", always_on_top),
    VELMIO_WINDOW_FIELD("visibleOnAllWorkspaces", visible_on_all_workspaces),
    VELMIO_WINDOW_FIELD("contentProtected", content_protected),
    VELMIO_WINDOW_FIELD("skipTaskbar", skip_taskbar),
    VELMIO_WINDOW_FIELD("windowClassname", window_classname),
    VELMIO_WINDOW_FIELD("noRedirectionBitmap", no_redirection_bitmap),
    VELMIO_WINDOW_FIELD("theme", theme),
    VELMIO_WINDOW_FIELD("titleBarStyle", title_bar_style),
    VELMIO_WINDOW_FIELD("trafficLightPosition", traffic_light_position),
    VELMIO_WINDOW_FIELD("hiddenTitle", hidden_title),
    VELMIO_WINDOW_FIELD("acceptFirstMouse", accept_first_mouse),
    VELMIO_WINDOW_FIELD("tabbingIdentifier", tabbing_identifier),
    VELMIO_WINDOW_FIELD("additionalBrowserArgs", additional_browser_args),
    VELMIO_WINDOW_FIELD("shadow", shadow),
    VELMIO_WINDOW_FIELD("windowEffects", window_effects),
    VELMIO_WINDOW_FIELD("incognito", incognito),
    VELMIO_WINDOW_FIELD("parent", parent),
    VELMIO_WINDOW_FIELD("proxyUrl", proxy_url),
    VELMIO_WINDOW_FIELD("zoomHotkeysEnabled", zoom_hotkeys_enabled),
    VELMIO_WINDOW_FIELD("browserExtensionsEnabled", browser_extensions_enabled),
    VELMIO_WINDOW_FIELD("browserAcceleratorKeys", browser_accelerator_keys),
    VELMIO_WINDOW_FIELD("useHttpsScheme", use_https_scheme),
    VELMIO_WINDOW_FIELD("devtools", devtools),
    VELMIO_WINDOW_FIELD("backgroundColor", background_color),
    VELMIO_WINDOW_FIELD("backgroundThrottling", background_throttling),
    VELMIO_WINDOW_FIELD("javascriptDisabled", javascript_disabled),
    VELMIO_WINDOW_FIELD("allowLinkPreview", allow_link_preview),
    VELMIO_WINDOW_FIELD("disableInputAccessoryView", disable_input_accessory_view),
    VELMIO_WINDOW_FIELD("dataDirectory", data_directory),
    VELMIO_WINDOW_FIELD("dataStoreIdentifier", data_store_identifier),
    VELMIO_WINDOW_FIELD("profileIdentifier", profile_identifier),
    VELMIO_WINDOW_FIELD("scrollBarStyle", scroll_bar_style),
    VELMIO_WINDOW_FIELD("limitNavigationsToAppBoundDomains",
                        limit_navigations_to_app_bound_domains),
    VELMIO_WINDOW_FIELD("activityName", activity_name),
    VELMIO_WINDOW_FIELD("createdByActivityName", created_by_activity_name),
    VELMIO_WINDOW_FIELD("requestedBySceneIdentifier", requested_by_scene_identifier),
    VELMIO_WINDOW_FIELD("generalAutofillEnabled", general_autofill_enabled),
    VELMIO_WINDOW_FIELD("onNewWindow", on_new_window)};

#undef VELMIO_WINDOW_FIELD

// Calls `visit` with each setting of kWindowFields, in order.
template <class Visit>
constexpr void for_each_window_field(Visit&& visit) {
  std::apply([&visit](const auto&... field) { (visit(field), ...); }, kWindowFields);
}

}  // namespace velmio
