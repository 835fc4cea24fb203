#include "context/build_steps.h"

namespace velmio::build_steps {

Url parse_constant_url(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) throw ContextBuildError(url.error());
  return std::move(*url);
}

SemVer parse_constant_version(std::string_view text) {
  auto version = parse_semver(text);
  if (!version) throw ContextBuildError(version.error().message);
  return std::move(*version);
}

LabelPattern compile_constant_pattern(std::string_view text) {
  auto pattern = LabelPattern::compile(text);
  if (!pattern) throw ContextBuildError(pattern.error());
  return std::move(*pattern);
}

std::optional<WindowIcon> load_icon_or_nothing(const IconResourceLoader& icons) {
  auto icon = load_default_window_icon(icons);
  if (!icon) return std::nullopt;
  return std::move(*icon);
}

void add_permission(PluginPermissions& catalogue, std::string_view id,
                    std::vector<std::string> allowed, std::vector<std::string> denied) {
  PermissionEntry entry;
  entry.permission_id = std::string(id);
  entry.allowed_commands = std::move(allowed);
  entry.denied_commands = std::move(denied);
  catalogue.permissions.insert_or_assign(std::string(id), std::move(entry));
}

std::vector<CommandGrant> local_grants(std::span<const std::string_view> window_patterns,
                                       std::span<const std::string_view> webview_patterns) {
  CommandGrant grant{LocalContent{}, {}, {}, std::nullopt};
  for (std::string_view source : window_patterns) {
    grant.window_patterns.push_back(compile_constant_pattern(source));
  }
  for (std::string_view source : webview_patterns) {
    grant.webview_patterns.push_back(compile_constant_pattern(source));
  }
  std::vector<CommandGrant> grants;
  grants.push_back(std::move(grant));
  return grants;
}

}  // namespace velmio::build_steps
