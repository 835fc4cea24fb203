/*
 * Turns a page's call into a dispatch decision. classify_caller sorts the page address into local
 * or remote content, and split_plugin_command separates "plugin:" texts into plug-in and command
 * names. decide_command_call asks the AccessAuthority only about calls that need checking, then
 * names the handler; the message builders give the texts sent back on refusal or when no handler
 * exists.
 */
#include "context/access_policy.h"

#include "context/url.h"

namespace velmio {
namespace {

constexpr std::string_view kLocalhostSuffix = ".localhost";

// The base address's path taken as a directory, so "/app" does not admit "/apple".
bool under_base(const Url& page, const Url& base) {
  // Scheme, host and port must all agree, so another port on the base's host is remote.
  if (page.scheme() != base.scheme() || page.host() != base.host() || page.port() != base.port()) {
    return false;
  }
  const std::string& dir = base.path();
  if (page.path() == dir) return true;
  if (!page.path().starts_with(dir)) return false;
  // The byte after the prefix must start a new segment, so "/app/x" passes. A base ending in '/'
  // needs no such check, and the index is in range because the page path is strictly longer here.
  return dir.ends_with('/') || page.path()[dir.size()] == '/';
}

}  // namespace

std::optional<PluginCommandName> split_plugin_command(std::string_view command_text) {
  if (!command_text.starts_with(kPluginCommandPrefix)) return std::nullopt;
  std::string_view rest = command_text.substr(kPluginCommandPrefix.size());
  const std::size_t bar = rest.find('|');
  // Without '|', the whole rest is the plug-in name and the command is empty, as for
  // "plugin:solo".
  if (bar == std::string_view::npos) return PluginCommandName{rest, {}};
  const std::string_view plugin = rest.substr(0, bar);
  rest.remove_prefix(bar + 1);
  // Anything from a second '|' on is dropped: "plugin:a|b|c" gives command "b".
  return PluginCommandName{plugin, rest.substr(0, rest.find('|'))};
}

CallerOrigin classify_caller(std::string_view page_address, const LocalContentRule& rule) {
  auto page = Url::parse(page_address);
  if (page) {
    if (page->scheme() == rule.scheme && page->host() == rule.host) {
      return CallerOrigin::local_content();
    }
    if (rule.base_address) {
      auto base = Url::parse(*rule.base_address);
      if (base && under_base(*page, *base)) return CallerOrigin::local_content();
    }
    // The suffix must end the host, so "velmio.localhost.evil.example" fails. The part before it
    // must then equal a custom protocol name exactly.
    if (page->scheme() == rule.scheme && page->host().ends_with(kLocalhostSuffix)) {
      const std::string_view name =
          std::string_view(page->host()).substr(0, page->host().size() - kLocalhostSuffix.size());
      for (const std::string& protocol : rule.custom_protocols) {
        if (name == protocol) return CallerOrigin::local_content();
      }
    }
  }
  // The unparsed text becomes the address that remote grants are matched against.
  return CallerOrigin::remote_content(std::string(page_address));
}

CommandDecision decide_command_call(const AccessAuthority& authority, std::string_view command_text,
                                    std::string_view window_label, std::string_view webview_label,
                                    const CallerOrigin& origin) {
  CommandDecision decision;
  const auto plugin = split_plugin_command(command_text);
  // Plug-in commands and remote callers are always checked; local application commands only when
  // the table asks.
  const bool checked = plugin.has_value() || origin.kind == CallerOrigin::Kind::Remote ||
                       authority.check_app_commands();
  if (checked) {
    auto grants = authority.match_grants(command_text, window_label, webview_label, origin);
    if (!grants) {
      decision.outcome = CommandDecision::Outcome::Refused;
      decision.message = command_not_allowed_message(command_text);
      return decision;
    }
    decision.grants = std::move(*grants);
  }
  if (plugin) {
    decision.outcome = CommandDecision::Outcome::PluginCommand;
    decision.plugin = std::string(plugin->plugin);
    decision.command = std::string(plugin->command);
  } else {
    decision.outcome = CommandDecision::Outcome::AppCommand;
    decision.command = std::string(command_text);
  }
  return decision;
}

std::string command_not_allowed_message(std::string_view command_text) {
  return "Command " + std::string(command_text) + " not allowed by ACL";
}

std::string command_not_found_message(std::string_view command_text) {
  const auto plugin = split_plugin_command(command_text);
  return "Command " + std::string(plugin ? plugin->command : command_text) + " not found";
}

}  // namespace velmio
