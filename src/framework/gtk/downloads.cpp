#include "framework/gtk/downloads.h"

#include <string>
#include <utility>

#include "framework/download_name.h"

namespace skiff::gtk {
namespace {

namespace fs = std::filesystem;
using Running = std::shared_ptr<std::set<fs::path>>;

// The user's downloads folder: the desktop's XDG setting, else "Downloads" in the home folder
// (the XDG default), never the home folder itself.
fs::path downloads_folder() {
  if (const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
    return configured;
  }
  return fs::path(g_get_home_dir()) / "Downloads";
}

// What one download holds on to; owned by the download object.
struct DownloadState {
  Running running;
  fs::path destination;  // empty until chosen, and again once the file is complete or gone
  std::string name;      // the safe name, once the page or the server suggested one
  std::string refusal;   // why this policy cancelled the download, if it did
};

void release(gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  if (!state->destination.empty()) state->running->erase(std::exchange(state->destination, {}));
}

void destroy_state(gpointer data) {
  release(data);
  delete static_cast<DownloadState*>(data);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  state->name = safe_download_name(suggested ? suggested : "");
  auto destination =
      choose_download_path(downloads_folder(), suggested ? suggested : "", *state->running);
  if (!destination) {
    state->refusal = destination.error().message;
    webkit_download_cancel(download);
    return TRUE;
  }
  state->destination = std::move(destination).value();
  state->running->insert(state->destination);
  // Should something else take the name meanwhile, the download fails rather than replace it.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, state->destination.c_str());
  return TRUE;
}

// Tells the person at the window that a download came to nothing, in a message box over it that
// does not wait for an answer. A cancellation that this policy did not make (the window going
// away) is no news to anyone.
void on_failed(WebKitDownload* download, GError* error, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  release(data);
  const bool cancelled =
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  if (cancelled && state->refusal.empty()) return;
  const std::string reason = !state->refusal.empty() ? state->refusal
                             : error != nullptr      ? error->message
                                                     : "unknown error";
  g_warning("download failed: %s", reason.c_str());
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWidget* toplevel = view != nullptr ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  GtkWindow* parent =
      toplevel != nullptr && gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  const std::string text = state->name.empty() ? std::string("A download failed.")
                                               : "The download of \"" + state->name + "\" failed.";
  // "%s" keeps the names and reasons from being read as formats.
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                          GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", reason.c_str());
  const gchar* title = parent != nullptr ? gtk_window_get_title(parent) : nullptr;
  if (title != nullptr) gtk_window_set_title(GTK_WINDOW(box), title);
  g_signal_connect_swapped(box, "response", G_CALLBACK(gtk_widget_destroy), box);
  gtk_widget_show_all(box);
}

void on_finished(WebKitDownload*, gpointer data) { release(data); }

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* state = new DownloadState{*static_cast<Running*>(data), {}, {}, {}};
  g_object_set_data_full(G_OBJECT(download), "skiff-download", state, destroy_state);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
}

void delete_running(gpointer data, GClosure*) { delete static_cast<Running*>(data); }

}  // namespace

void DownloadPolicy::apply(WebKitWebContext* context) const {
  g_signal_connect_data(context, "download-started", G_CALLBACK(on_download_started),
                        new Running(running_), delete_running, GConnectFlags(0));
}

}  // namespace skiff::gtk
