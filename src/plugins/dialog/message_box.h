#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "framework/plugin.h"

namespace velmio {

enum class MessageKind { Info, Warning, Error };
// The buttons a box offers.
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
// What a box answers: the button chosen, or the safe answer when it is closed without one.
enum class MessageAnswer { Ok, Cancel, Yes, No };

struct MessageRequest {
  std::string message;
  std::optional<std::string> title;
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons = MessageButtons::Ok;
};

// Reads the `message` command's arguments: `message` (text), optional `title` (text), `kind`
// ("info", "warning", "error") and `buttons` ("Ok", "OkCancel", "YesNo", "YesNoCancel").
Result<MessageRequest> read_message_request(const nlohmann::json& args);

// The answers of a box's buttons in the order it shows them, and its answer when it is closed
// without a button.
struct MessageChoices {
  std::vector<MessageAnswer> answers;
  MessageAnswer on_close;
};
MessageChoices message_choices(MessageButtons buttons);

// "Ok", "Cancel", "Yes" or "No": what the page receives.
std::string_view answer_text(MessageAnswer answer);

// The platform's message box (gtk/ here): shows `request` under `title` over `parent` (when there
// is one), returns at once, and calls `done` on the main thread with the answer once it closes.
void open_message_box(const MessageRequest& request, const std::string& title,
                      const skiff::Window* parent, std::function<void(MessageAnswer)> done);

// The `message` command: opens the box over the calling window and returns at once; the call is
// answered with the answer's text when the box closes.
void show_message_box(skiff::Invocation call);

}  // namespace velmio
