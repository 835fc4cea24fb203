#include "plugins/dialog/message_box.h"

#include <gtk/gtk.h>

#include <memory>

#include "base/enum_names.h"
#include "framework/window.h"

namespace velmio {
namespace {

constexpr auto kKinds = enum_names<MessageKind>({{"info", MessageKind::Info},
                                                 {"warning", MessageKind::Warning},
                                                 {"error", MessageKind::Error}});

Error bad_argument(std::string_view key, std::string_view expected) {
  return Error{"invalid args `" + std::string(key) + "` for command `message`: expected " +
               std::string(expected)};
}

std::optional<MessageButtons> buttons_named(std::string_view name) {
  using Button = MessageButtons::Button;
  const Button ok{"_OK", GTK_RESPONSE_OK, "Ok"};
  const Button cancel{"_Cancel", GTK_RESPONSE_CANCEL, "Cancel"};
  const Button yes{"_Yes", GTK_RESPONSE_YES, "Yes"};
  const Button no{"_No", GTK_RESPONSE_NO, "No"};
  if (name == "Ok") return MessageButtons{{ok}, "Ok"};
  if (name == "OkCancel") return MessageButtons{{cancel, ok}, "Cancel"};
  if (name == "YesNo") return MessageButtons{{no, yes}, "No"};
  if (name == "YesNoCancel") return MessageButtons{{cancel, no, yes}, "Cancel"};
  return std::nullopt;
}

// What a box waiting for its answer holds; freed with the box.
struct OpenBox {
  skiff::Responder responder;
  MessageButtons buttons;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* box = static_cast<OpenBox*>(data);
  std::string answer = box->buttons.on_close;
  for (const auto& button : box->buttons.buttons) {
    if (button.response == response) answer = button.answer;
  }
  box->responder.resolve(answer);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void free_box(gpointer data, GClosure*) { std::unique_ptr<OpenBox>(static_cast<OpenBox*>(data)); }

}  // namespace

Result<MessageRequest> read_message_request(const nlohmann::json& args) {
  MessageRequest request;
  auto message = args.find("message");
  if (message == args.end() || !message->is_string()) return bad_argument("message", "a text");
  request.message = message->get<std::string>();

  if (auto title = args.find("title"); title != args.end() && !title->is_null()) {
    if (!title->is_string()) return bad_argument("title", "a text");
    request.title = title->get<std::string>();
  }
  if (auto kind = args.find("kind"); kind != args.end() && !kind->is_null()) {
    const auto named = kind->is_string() ? kKinds.parse(kind->get<std::string>()) : std::nullopt;
    if (!named) return bad_argument("kind", kKinds.quoted(" or "));
    request.kind = *named;
  }
  std::string buttons = "Ok";
  if (auto given = args.find("buttons"); given != args.end() && !given->is_null()) {
    if (!given->is_string()) return bad_argument("buttons", "a text");
    buttons = given->get<std::string>();
  }
  auto named = buttons_named(buttons);
  if (!named) return bad_argument("buttons", "\"Ok\", \"OkCancel\", \"YesNo\" or \"YesNoCancel\"");
  request.buttons = std::move(*named);
  return request;
}

void show_message_box(skiff::Invocation call) {
  auto request = read_message_request(call.args);
  if (!request) {
    call.responder.reject(request.error().message);
    return;
  }
  GtkWindow* parent = call.window ? call.window->gtk_window() : nullptr;
  const GtkMessageType type = request->kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                              : request->kind == MessageKind::Error ? GTK_MESSAGE_ERROR
                                                                    : GTK_MESSAGE_INFO;
  // "%s" keeps the page's text from being read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_NONE, "%s", request->message.c_str());
  const std::string title =
      request->title.value_or(call.window ? call.window->title() : std::string());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  for (const auto& button : request->buttons.buttons) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), button.label.c_str(), button.response);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), request->buttons.buttons.back().response);

  auto box = std::make_unique<OpenBox>(OpenBox{std::move(call.responder), request->buttons});
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), box.release(), free_box,
                        GConnectFlags(0));
  gtk_widget_show_all(dialog);
}

}  // namespace velmio
