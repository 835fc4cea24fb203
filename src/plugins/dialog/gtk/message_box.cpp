// Message boxes as GTK message dialogs.

#include "plugins/dialog/message_box.h"

#include <gtk/gtk.h>

#include <memory>

#include "framework/gtk/web_window.h"

namespace velmio {
namespace {

// Pairs a button's mnemonic label (the underscore marks its access key) with the GTK response id
// it reports. on_response uses that id to map a click back to an answer.
struct BoxButton {
  const char* label;
  GtkResponseType response;
};

// Ok, and any value the switch does not list, falls through to the OK button.
BoxButton button_for(MessageAnswer answer) {
  switch (answer) {
    case MessageAnswer::Cancel:
      return {"_Cancel", GTK_RESPONSE_CANCEL};
    case MessageAnswer::Yes:
      return {"_Yes", GTK_RESPONSE_YES};
    case MessageAnswer::No:
      return {"_No", GTK_RESPONSE_NO};
    case MessageAnswer::Ok:
      break;
  }
  return {"_OK", GTK_RESPONSE_OK};
}

// Info, and any value not listed, becomes an info dialog.
GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::Error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

// What a box waiting for its answer holds; freed with the box.
struct OpenBox {
  MessageChoices choices;
  std::function<void(MessageAnswer)> done;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* box = static_cast<OpenBox*>(data);
  // Starts from the close answer, so a response that no button carries, such as Escape or the
  // window being closed, gives choices.on_close.
  MessageAnswer answer = box->choices.on_close;
  for (MessageAnswer offered : box->choices.answers) {
    if (button_for(offered).response == response) answer = offered;
  }
  // The answer is reported before the dialog is destroyed. Destroying the dialog ends the response
  // connection, whose free_box then deletes box.
  box->done(answer);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The temporary unique_ptr deletes the box as the statement ends. GLib calls this as the destroy
// notify of the response connection.
void free_box(gpointer data, GClosure*) { std::unique_ptr<OpenBox>(static_cast<OpenBox*>(data)); }

}  // namespace

void open_message_box(const MessageRequest& request, const std::string& title,
                      const skiff::Window* parent, std::function<void(MessageAnswer)> done) {
  // "%s" keeps the page's text from being read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(
      skiff::gtk::native_window_of(parent),
      GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), message_type(request.kind),
      GTK_BUTTONS_NONE, "%s", request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  MessageChoices choices = message_choices(request.buttons);
  for (MessageAnswer answer : choices.answers) {
    const BoxButton button = button_for(answer);
    gtk_dialog_add_button(GTK_DIALOG(dialog), button.label, button.response);
  }
  // The last answer becomes the default that Enter picks: Ok for OkCancel, Yes for YesNo and
  // YesNoCancel.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), button_for(choices.answers.back()).response);

  // release hands ownership of the box to the signal connection, and free_box reclaims it.
  auto box = std::make_unique<OpenBox>(OpenBox{std::move(choices), std::move(done)});
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), box.release(), free_box,
                        GConnectFlags(0));
  // Shown without gtk_dialog_run, so the call returns at once and the answer arrives later through
  // on_response.
  gtk_widget_show_all(dialog);
}

}  // namespace velmio
