#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "framework/plugin.h"

namespace velmio {

// The buttons a message box offers, each with the answer it gives, and the answer when the box
// is closed without a button.
struct MessageButtons {
  struct Button {
    std::string label;
    int response;
    std::string answer;
  };
  std::vector<Button> buttons;
  std::string on_close;
};

enum class MessageKind { Info, Warning, Error };

struct MessageRequest {
  std::string message;
  std::optional<std::string> title;
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons;
};

// Reads the `message` command's arguments: `message` (text), optional `title` (text), `kind`
// ("info", "warning", "error") and `buttons` ("Ok", "OkCancel", "YesNo", "YesNoCancel").
Result<MessageRequest> read_message_request(const nlohmann::json& args);

// Opens the box over the calling window and returns at once; the call is answered with the chosen
// button's answer ("Ok", "Cancel", "Yes", "No") when the box closes.
void show_message_box(skiff::Invocation call);

}  // namespace velmio
