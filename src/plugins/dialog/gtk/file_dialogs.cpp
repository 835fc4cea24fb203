// File choosers as GTK file chooser dialogs.

#include "plugins/dialog/file_dialogs.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

#include "framework/gtk/web_window.h"

namespace velmio {
namespace {

using ChosenPaths = std::function<void(std::optional<std::vector<std::string>>)>;

// Handles every response the dialog emits; data is the heap-held callback attached at connect
// time. Any response other than accept, including closing the window, reports no paths.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  const auto& done = *static_cast<ChosenPaths*>(data);
  std::optional<std::vector<std::string>> chosen;  // none: cancelled
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    // Both the list and each name are newly allocated; they are copied into strings and then freed
    // with g_free below.
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = names; item; item = item->next) {
      chosen->emplace_back(static_cast<const char*>(item->data));
    }
    g_slist_free_full(names, g_free);
  }
  // The answer is given before the dialog is destroyed, while the dialog and the callback are
  // still alive.
  done(std::move(chosen));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void free_done(gpointer data, GClosure*) {
  // A temporary unique_ptr takes the pointer and deletes the callback as the statement ends.
  std::unique_ptr<ChosenPaths>(static_cast<ChosenPaths*>(data));
}

void apply_default_path(GtkFileChooser* chooser, const std::string& path, FileDialogKind kind) {
  std::error_code error;
  const std::filesystem::path given(path);
  // On failure the check sets error and returns false instead of throwing, so a missing path falls
  // through to the cases below.
  if (std::filesystem::is_directory(given, error)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (kind == FileDialogKind::Save) {
    // For save, "/tmp/a b.txt" opens in /tmp with "a b.txt" as the name; a bare "a.txt" has no
    // parent and sets only the name.
    if (given.has_parent_path()) {
      gtk_file_chooser_set_current_folder(chooser, given.parent_path().c_str());
    }
    gtk_file_chooser_set_current_name(chooser, given.filename().c_str());
  } else {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

}  // namespace

void open_file_dialog(const FileDialogRequest& request, FileDialogKind kind,
                      const std::string& title, const skiff::Window* parent, ChosenPaths done) {
  const bool save = kind == FileDialogKind::Save;
  // Save takes precedence, so directory matters only for open.
  const GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), skiff::gtk::native_window_of(parent), action, "_Cancel", GTK_RESPONSE_CANCEL,
      save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const auto& filter : request.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      // Each extension becomes a glob, for example "png" becomes "*.png".
      gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
  if (request.default_path) apply_default_path(chooser, *request.default_path, kind);

  // The callback must live as long as the connection, so it moves to the heap and free_done
  // becomes its owner.
  auto owned = std::make_unique<ChosenPaths>(std::move(done));
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), owned.release(), free_done,
                        GConnectFlags(0));
  gtk_widget_show_all(dialog);
}

}  // namespace velmio
