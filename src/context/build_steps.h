#pragma once

// Steps of build_app_context shared by the generated code. Internal to the context library.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "context/app_context.h"
#include "context/command_grants.h"
#include "context/label_pattern.h"
#include "context/permissions.h"
#include "context/semver.h"
#include "context/url.h"
#include "context/window_icon.h"

namespace velmio::build_steps {

// Parsers of constant texts. A failure stops the build: its error is context_build_error() of the
// parser's error.
Result<Url> parse_constant_url(std::string_view text);
Result<SemVer> parse_constant_version(std::string_view text);
Result<LabelPattern> compile_constant_pattern(std::string_view text);

// The icon, or nothing: a failed load is not a failure of the build, and with no logger
// installed its warning goes nowhere.
std::optional<WindowIcon> load_icon_or_nothing(const IconResourceLoader& icons);

// Files one permission under its identifier; an earlier entry under it is replaced.
void add_permission(PluginPermissions& catalogue, std::string_view id,
                    std::vector<std::string> allowed, std::vector<std::string> denied);

// The one grant of each table entry: local content of the windows and web views named.
Result<std::vector<CommandGrant>> local_grants(std::span<const std::string_view> window_patterns,
                                               std::span<const std::string_view> webview_patterns);

}  // namespace velmio::build_steps
