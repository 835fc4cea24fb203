/*
 * Puts the constant parsers through one wrapper that turns a parser's failure into the context
 * build's stop error. The icon load falls back to nothing instead of failing. Permissions are
 * filed by identifier, and local_grants compiles pattern texts into a single local-content grant.
 */
#include "context/build_steps.h"

namespace velmio::build_steps {

namespace {

// On success the parsed value passes through unchanged; on failure only the parser's message is
// kept and wrapped by context_build_error.
template <class T>
Result<T> constant_or_stop(Result<T> parsed) {
  if (!parsed) return context_build_error(parsed.error().message);
  return parsed;
}

}  // namespace

Result<Url> parse_constant_url(std::string_view text) { return constant_or_stop(Url::parse(text)); }

Result<SemVer> parse_constant_version(std::string_view text) {
  return constant_or_stop(parse_semver(text));
}

Result<LabelPattern> compile_constant_pattern(std::string_view text) {
  return constant_or_stop(LabelPattern::compile(text));
}

std::optional<WindowIcon> load_icon_or_nothing(const IconResourceLoader& icons) {
  auto icon = load_default_window_icon(icons);
  if (!icon) return std::nullopt;
  // Moves the icon out of the successful result; the load's error is dropped.
  return std::move(*icon);
}

void add_permission(PluginPermissions& catalogue, std::string_view id,
                    std::vector<std::string> allowed, std::vector<std::string> denied) {
  PermissionEntry entry;
  entry.permission_id = std::string(id);
  entry.allowed_commands = std::move(allowed);
  entry.denied_commands = std::move(denied);
  // insert_or_assign replaces an entry with the same identifier, so after two adds under one id
  // only the later lists remain.
  catalogue.permissions.insert_or_assign(std::string(id), std::move(entry));
}

Result<std::vector<CommandGrant>> local_grants(std::span<const std::string_view> window_patterns,
                                               std::span<const std::string_view> webview_patterns) {
  CommandGrant grant{LocalContent{}, {}, {}, std::nullopt};
  for (std::string_view source : window_patterns) {
    auto pattern = compile_constant_pattern(source);
    // The error is already wrapped by compile_constant_pattern, so it is passed on as is, and no
    // partial grant is returned.
    if (!pattern) return pattern.error();
    grant.window_patterns.push_back(std::move(*pattern));
  }
  for (std::string_view source : webview_patterns) {
    auto pattern = compile_constant_pattern(source);
    if (!pattern) return pattern.error();
    grant.webview_patterns.push_back(std::move(*pattern));
  }
  std::vector<CommandGrant> grants;
  grants.push_back(std::move(grant));
  // The result always holds exactly one grant, carrying both pattern lists.
  return grants;
}

}  // namespace velmio::build_steps
