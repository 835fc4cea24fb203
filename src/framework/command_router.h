#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "context/access_authority.h"
#include "context/access_policy.h"
#include "framework/plugin_registry.h"
#include "framework/responder.h"
#include "framework/result.h"

namespace skiff {

class Window;

// One call as a page sends it: {"id": …, "cmd": "plugin:app|name", "args": {…}}.
struct CommandRequest {
  nlohmann::json id;
  std::string command;
  nlohmann::json args = nlohmann::json::object();
};

// Reads a request text; `args` may be absent (an empty object) but not anything but an object.
Result<CommandRequest> parse_command_request(std::string_view text);

// The reply text for the page: {"id":…,"ok":true,"value":…} or {"id":…,"ok":false,"error":"…"}.
std::string reply_text(const nlohmann::json& id, const Result<nlohmann::json>& answer);

// Who made a call: the window and web view it came from and the address of the calling page.
struct Caller {
  std::string window_label;
  std::string webview_label;
  std::string page_address;
};

// The host-command bridge's decision and dispatch: asks the access authority (under its lock)
// whether the caller may make the call, then hands it to the named module or plug-in.
class CommandRouter {
 public:
  CommandRouter(const velmio::AccessAuthority& authority, std::mutex& authority_lock,
                const PluginRegistry& plugins, velmio::LocalContentRule local_content);

  // Answers through `responder`: "Command … not allowed by ACL" when refused, "Command … not
  // found" when no module or plug-in takes it, else whatever the plug-in answers.
  void dispatch(CommandRequest request, const Caller& caller, Window* window,
                Responder responder) const;

  // A whole bridge call: checks the request text's size and depth (check_bridge_message; a
  // refusal's reply has a null id, the text being unread), parses it and dispatches it;
  // `send_reply` gets the reply text (from any thread, once).
  void handle(std::string_view request_text, const Caller& caller, Window* window,
              std::function<void(std::string)> send_reply) const;

  const velmio::LocalContentRule& local_content() const { return local_content_; }

 private:
  const velmio::AccessAuthority& authority_;
  std::mutex& authority_lock_;
  const PluginRegistry& plugins_;
  velmio::LocalContentRule local_content_;
};

}  // namespace skiff
