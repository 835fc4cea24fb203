#include "plugins/dialog/file_dialogs.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

#include "framework/window.h"

namespace velmio {
namespace {

Error bad_option(std::string_view key, std::string_view expected) {
  return Error{"invalid args `options." + std::string(key) + "`: expected " +
               std::string(expected)};
}

Result<std::optional<std::string>> optional_text(const nlohmann::json& options,
                                                 std::string_view key) {
  auto found = options.find(key);
  if (found == options.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return bad_option(key, "a text");
  return std::optional<std::string>(found->get<std::string>());
}

Result<bool> optional_flag(const nlohmann::json& options, std::string_view key) {
  auto found = options.find(key);
  if (found == options.end() || found->is_null()) return false;
  if (!found->is_boolean()) return bad_option(key, "true or false");
  return found->get<bool>();
}

struct OpenChooser {
  skiff::Responder responder;
  bool multiple = false;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* chooser = static_cast<OpenChooser*>(data);
  nlohmann::json answer;  // null: cancelled
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    nlohmann::json paths = nlohmann::json::array();
    for (GSList* item = names; item; item = item->next) {
      paths.push_back(static_cast<const char*>(item->data));
    }
    g_slist_free_full(names, g_free);
    if (chooser->multiple) {
      answer = std::move(paths);
    } else if (!paths.empty()) {
      answer = paths.front();
    }
  }
  chooser->responder.resolve(std::move(answer));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void free_chooser(gpointer data, GClosure*) {
  std::unique_ptr<OpenChooser>(static_cast<OpenChooser*>(data));
}

void apply_default_path(GtkFileChooser* chooser, const std::string& path, FileDialogKind kind) {
  std::error_code error;
  const std::filesystem::path given(path);
  if (std::filesystem::is_directory(given, error)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (kind == FileDialogKind::Save) {
    if (given.has_parent_path()) {
      gtk_file_chooser_set_current_folder(chooser, given.parent_path().c_str());
    }
    gtk_file_chooser_set_current_name(chooser, given.filename().c_str());
  } else {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

}  // namespace

Result<FileDialogRequest> read_file_dialog_request(const nlohmann::json& args,
                                                   FileDialogKind kind) {
  FileDialogRequest request;
  auto options_entry = args.find("options");
  if (options_entry == args.end() || options_entry->is_null()) return request;
  if (!options_entry->is_object()) return Error{"invalid args `options`: expected an object"};
  const nlohmann::json& options = *options_entry;

  auto title = optional_text(options, "title");
  if (!title) return title.error();
  request.title = *title;
  auto default_path = optional_text(options, "defaultPath");
  if (!default_path) return default_path.error();
  request.default_path = *default_path;

  if (auto filters = options.find("filters"); filters != options.end() && !filters->is_null()) {
    if (!filters->is_array()) return bad_option("filters", "a list");
    for (const auto& entry : *filters) {
      auto name = entry.is_object() ? entry.find("name") : entry.end();
      auto extensions = entry.is_object() ? entry.find("extensions") : entry.end();
      if (name == entry.end() || !name->is_string() || extensions == entry.end() ||
          !extensions->is_array()) {
        return bad_option("filters", "objects with `name` and `extensions`");
      }
      FileFilter filter{name->get<std::string>(), {}};
      for (const auto& extension : *extensions) {
        if (!extension.is_string()) return bad_option("filters", "extensions as texts");
        filter.extensions.push_back(extension.get<std::string>());
      }
      request.filters.push_back(std::move(filter));
    }
  }
  if (kind == FileDialogKind::Open) {
    auto multiple = optional_flag(options, "multiple");
    if (!multiple) return multiple.error();
    request.multiple = *multiple;
    auto directory = optional_flag(options, "directory");
    if (!directory) return directory.error();
    request.directory = *directory;
  }
  return request;
}

void show_file_dialog(skiff::Invocation call, FileDialogKind kind) {
  auto request = read_file_dialog_request(call.args, kind);
  if (!request) {
    call.responder.reject(request.error().message);
    return;
  }
  const bool save = kind == FileDialogKind::Save;
  const GtkFileChooserAction action = save                 ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : request->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                           : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = request->title.value_or(save ? "Save File" : "Open File");
  GtkWindow* parent = call.window ? call.window->gtk_window() : nullptr;
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                  save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request->multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const auto& filter : request->filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
  if (request->default_path) apply_default_path(chooser, *request->default_path, kind);

  auto open =
      std::make_unique<OpenChooser>(OpenChooser{std::move(call.responder), request->multiple});
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), open.release(), free_chooser,
                        GConnectFlags(0));
  gtk_widget_show_all(dialog);
}

}  // namespace velmio
