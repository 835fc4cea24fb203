#include "framework/gtk/downloads.h"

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
  auto destination =
      choose_download_path(downloads_folder(), suggested ? suggested : "", *state->running);
  if (!destination) {
    g_warning("download not saved: %s", destination.error().message.c_str());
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

void on_failed(WebKitDownload*, GError*, gpointer data) { release(data); }

void on_finished(WebKitDownload*, gpointer data) { release(data); }

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* state = new DownloadState{*static_cast<Running*>(data), {}};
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
