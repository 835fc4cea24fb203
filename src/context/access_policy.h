#pragma once

// What the host-command bridge asks before it runs a command a page sent:
//
//   CallerOrigin origin = classify_caller(page_address, local_rule);
//   CommandDecision d = decide_command_call(authority, command, window_label, webview_label,
//                                           origin);
//   switch (d.outcome) {
//     case CommandDecision::Outcome::Refused:      reject the call with d.message
//     case CommandDecision::Outcome::PluginCommand: hand d.plugin / d.command and d.grants to the
//                                                  plug-in; if none takes it, reject with
//                                                  command_not_found_message(command)
//     case CommandDecision::Outcome::AppCommand:    hand it to the application's own handler
//   }
//
// The framework's own channel-data fetch is the one command that skips this decision.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/access_authority.h"
#include "context/command_grants.h"

namespace velmio {

inline constexpr std::string_view kPluginCommandPrefix = "plugin:";

// "plugin:window|title" -> plug-in "window", command "title". The command name runs to the next
// "|" or the end. Nothing for a text without the "plugin:" prefix (an application command).
struct PluginCommandName {
  std::string_view plugin;
  std::string_view command;
  friend bool operator==(const PluginCommandName&, const PluginCommandName&) = default;
};
std::optional<PluginCommandName> split_plugin_command(std::string_view command_text);

// Where the application serves its own pages from, which decides what counts as local content.
// Scheme and host in lower case, as Url keeps them.
struct LocalContentRule {
  std::string scheme;                         // of the asset protocol's origin: "http"
  std::string host;                           // and its host: "velmio.localhost"
  std::optional<std::string> base_address;    // pages at or under it are local too
  std::vector<std::string> custom_protocols;  // "<name>.localhost" hosts under `scheme`
};

// A page is local content when its address has the rule's scheme and host, lies under the base
// address, or has the rule's scheme and a "<custom protocol>.localhost" host; otherwise it is
// remote and its address goes with the call. An address that does not parse is remote.
CallerOrigin classify_caller(std::string_view page_address, const LocalContentRule& rule);

struct CommandDecision {
  enum class Outcome { Refused, PluginCommand, AppCommand };
  Outcome outcome = Outcome::Refused;
  std::string plugin;                // PluginCommand: module or plug-in name
  std::string command;               // PluginCommand: command name; AppCommand: the whole text
  std::vector<CommandGrant> grants;  // PluginCommand: the grants that let it through
  std::string message;               // Refused: "Command <text> not allowed by ACL"
};

// Plug-in commands pass only with grants. Application commands are checked only when they come
// from remote content or the table asks for it; from local content they go to the application.
CommandDecision decide_command_call(const AccessAuthority& authority, std::string_view command_text,
                                    std::string_view window_label, std::string_view webview_label,
                                    const CallerOrigin& origin);

// "Command <whole text> not allowed by ACL"
std::string command_not_allowed_message(std::string_view command_text);
// "Command <name> not found": the command name alone for a "plugin:" command, else the whole text.
std::string command_not_found_message(std::string_view command_text);

}  // namespace velmio
