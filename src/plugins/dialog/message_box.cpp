/*
 * Turns a page's `message` command into a message box and turns the box's answer into the
 * command's reply. read_message_request checks the JSON arguments and fills a MessageRequest,
 * keeping defaults for the absent ones. message_choices maps the requested buttons to the answers
 * shown and the answer given on close. show_message_box hands both to the platform's
 * open_message_box and resolves the call from its callback with answer_text. Any argument of the
 * wrong form rejects the call before a box opens.
 */
#include "plugins/dialog/message_box.h"

#include <memory>

#include "base/enum_names.h"
#include "framework/window.h"

namespace velmio {
namespace {

// Name tables for the enums. parse turns a name into a value, or nothing when the name is unknown;
// quoted lists the names for error texts.
constexpr auto kKinds = enum_names<MessageKind>({{"info", MessageKind::Info},
                                                 {"warning", MessageKind::Warning},
                                                 {"error", MessageKind::Error}});
constexpr auto kButtons =
    enum_names<MessageButtons>({{"Ok", MessageButtons::Ok},
                                {"OkCancel", MessageButtons::OkCancel},
                                {"YesNo", MessageButtons::YesNo},
                                {"YesNoCancel", MessageButtons::YesNoCancel}});
// These are the texts the page receives, through answer_text.
constexpr auto kAnswers = enum_names<MessageAnswer>({{"Ok", MessageAnswer::Ok},
                                                     {"Cancel", MessageAnswer::Cancel},
                                                     {"Yes", MessageAnswer::Yes},
                                                     {"No", MessageAnswer::No}});

// Every refusal starts with "invalid args `", and the tests check that prefix.
Error bad_argument(std::string_view key, std::string_view expected) {
  return Error{"invalid args `" + std::string(key) + "` for command `message`: expected " +
               std::string(expected)};
}

}  // namespace

Result<MessageRequest> read_message_request(const nlohmann::json& args) {
  MessageRequest request;
  auto message = args.find("message");
  // `message` is the only required argument; an absent or non-string value rejects the call.
  if (message == args.end() || !message->is_string()) return bad_argument("message", "a text");
  request.message = message->get<std::string>();

  // A JSON null counts as absent and keeps the default.
  if (auto title = args.find("title"); title != args.end() && !title->is_null()) {
    if (!title->is_string()) return bad_argument("title", "a text");
    request.title = title->get<std::string>();
  }
  if (auto kind = args.find("kind"); kind != args.end() && !kind->is_null()) {
    // A non-string kind becomes nullopt, so it is refused with the same list of names as an
    // unknown one.
    const auto named = kind->is_string() ? kKinds.parse(kind->get<std::string>()) : std::nullopt;
    if (!named) return bad_argument("kind", kKinds.quoted(" or "));
    request.kind = *named;
  }
  if (auto given = args.find("buttons"); given != args.end() && !given->is_null()) {
    if (!given->is_string()) return bad_argument("buttons", "a text");
    const auto named = kButtons.parse(given->get<std::string>());
    if (!named) return bad_argument("buttons", kButtons.quoted(" or "));
    request.buttons = *named;
  }
  return request;
}

MessageChoices message_choices(MessageButtons buttons) {
  using enum MessageAnswer;
  switch (buttons) {
    case MessageButtons::OkCancel:
      // Answers are listed in the order shown, with the affirmative one last, because the GTK box
      // makes the last one its default. Closing the box picks Cancel or No.
      return {{Cancel, Ok}, Cancel};
    case MessageButtons::YesNo:
      return {{No, Yes}, No};
    case MessageButtons::YesNoCancel:
      return {{Cancel, No, Yes}, Cancel};
    case MessageButtons::Ok:
      break;
  }
  return {{Ok}, Ok};
}

std::string_view answer_text(MessageAnswer answer) { return kAnswers.text(answer); }

void show_message_box(skiff::Invocation call) {
  auto request = read_message_request(call.args);
  if (!request) {
    call.responder.reject(request.error().message);
    return;
  }
  // The title falls back to the window's title, and to empty text when the call has no window.
  const std::string title =
      request->title.value_or(call.window ? call.window->title() : std::string());
  // Shared ownership makes the lambda copyable, as std::function requires. It also keeps the
  // responder alive until the box answers, long after this function returns.
  auto responder = std::make_shared<skiff::Responder>(std::move(call.responder));
  open_message_box(*request, title, call.window, [responder](MessageAnswer answer) {
    responder->resolve(std::string(answer_text(answer)));
  });
}

}  // namespace velmio
