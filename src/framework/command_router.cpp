#include "framework/command_router.h"

#include <exception>
#include <utility>

#include "framework/bridge_limits.h"
#include "framework/plugin.h"

namespace skiff {

Result<CommandRequest> parse_command_request(std::string_view text) {
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return Error{"invalid command request: not a JSON object"};
  }
  CommandRequest request;
  if (auto id = parsed.find("id"); id != parsed.end()) request.id = *id;
  auto command = parsed.find("cmd");
  if (command == parsed.end() || !command->is_string()) {
    return Error{"invalid command request: `cmd` must be a text"};
  }
  request.command = command->get<std::string>();
  if (auto args = parsed.find("args"); args != parsed.end() && !args->is_null()) {
    if (!args->is_object()) return Error{"invalid command request: `args` must be an object"};
    request.args = std::move(*args);
  }
  return request;
}

std::string reply_text(const nlohmann::json& id, const Result<nlohmann::json>& answer) {
  nlohmann::json reply{{"id", id}, {"ok", answer.has_value()}};
  if (answer.has_value()) {
    reply["value"] = answer.value();
  } else {
    reply["error"] = answer.error().message;
  }
  // Texts from the host may hold broken UTF-8; replace it rather than fail the reply.
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

CommandRouter::CommandRouter(const velmio::AccessAuthority& authority, std::mutex& authority_lock,
                             const PluginRegistry& plugins, velmio::LocalContentRule local_content)
    : authority_(authority),
      authority_lock_(authority_lock),
      plugins_(plugins),
      local_content_(std::move(local_content)) {}

void CommandRouter::dispatch(CommandRequest request, const Caller& caller, Window* window,
                             Responder responder) const {
  const velmio::CallerOrigin origin = velmio::classify_caller(caller.page_address, local_content_);
  velmio::CommandDecision decision;
  {
    std::lock_guard lock(authority_lock_);
    decision = velmio::decide_command_call(authority_, request.command, caller.window_label,
                                           caller.webview_label, origin);
  }
  using Outcome = velmio::CommandDecision::Outcome;
  if (decision.outcome == Outcome::Refused) {
    responder.reject(std::move(decision.message));
    return;
  }
  // The application registers no command handler of its own, so its commands find nobody.
  Plugin* plugin =
      decision.outcome == Outcome::PluginCommand ? plugins_.find(decision.plugin) : nullptr;
  if (!plugin || !plugin->handles(decision.command)) {
    responder.reject(velmio::command_not_found_message(request.command));
    return;
  }
  Invocation call;
  call.command = std::move(decision.command);
  call.args = std::move(request.args);
  call.window_label = caller.window_label;
  call.window = window;
  call.grants = std::move(decision.grants);
  call.responder = std::move(responder);
  try {
    plugin->invoke(std::move(call));
  } catch (const std::exception&) {
    // Calls arrive from the web view's C signal handler, which no exception may cross. The
    // call's responder went down with the invocation and has already rejected the call.
  }
}

void CommandRouter::handle(std::string_view request_text, const Caller& caller, Window* window,
                           std::function<void(std::string)> send_reply) const {
  // Any page may send anything: a text too large or nested too deeply is refused unread, since
  // parsing, copying and printing it could cost the main thread seconds or the stack its depth.
  if (auto within_limits = check_bridge_message(request_text); !within_limits) {
    send_reply(reply_text(nullptr, within_limits.error()));
    return;
  }
  auto request = parse_command_request(request_text);
  if (!request) {
    // Without a request there is no id worth echoing beyond what the text carries.
    auto parsed = nlohmann::json::parse(request_text, nullptr, false);
    nlohmann::json id = parsed.is_object() && parsed.contains("id") ? parsed["id"] : nullptr;
    send_reply(reply_text(id, Error{request.error().message}));
    return;
  }
  nlohmann::json id = request->id;
  Responder responder([id = std::move(id), send_reply = std::move(send_reply)](
                          Result<nlohmann::json> answer) { send_reply(reply_text(id, answer)); },
                      request->command);
  dispatch(std::move(request).value(), caller, window, std::move(responder));
}

}  // namespace skiff
