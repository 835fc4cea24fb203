/*
 * Turns the open and save commands' JSON arguments into a FileDialogRequest, opens the platform
 * chooser and maps its result to the page's answer. show_file_dialog rejects the call on the first
 * malformed option. Otherwise the completion callback owns the responder, so the call is answered
 * only after the chooser closes, with null, one path or a list.
 */
#include "plugins/dialog/file_dialogs.h"

#include <memory>
#include <utility>

namespace velmio {
namespace {

// For example, key "title" with "a text" yields "invalid args `options.title`: expected a text".
Error bad_option(std::string_view key, std::string_view expected) {
  return Error{"invalid args `options." + std::string(key) + "`: expected " +
               std::string(expected)};
}

Result<std::optional<std::string>> optional_text(const nlohmann::json& options,
                                                 std::string_view key) {
  auto found = options.find(key);
  // Missing and null both mean the option was not given, producing an empty optional rather than
  // an error.
  if (found == options.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return bad_option(key, "a text");
  return std::optional<std::string>(found->get<std::string>());
}

Result<bool> optional_flag(const nlohmann::json& options, std::string_view key) {
  auto found = options.find(key);
  // A missing or null flag reads as false.
  if (found == options.end() || found->is_null()) return false;
  if (!found->is_boolean()) return bad_option(key, "true or false");
  return found->get<bool>();
}

}  // namespace

Result<FileDialogRequest> read_file_dialog_request(const nlohmann::json& args,
                                                   FileDialogKind kind) {
  FileDialogRequest request;
  auto options_entry = args.find("options");
  // With no options, or null options, the request keeps its defaults: no title, path or filters,
  // and both flags false.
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
      // A non-object entry gets entry.end() for both lookups, so it fails the check below with the
      // same message.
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
  // For save these flags are not read at all, so a malformed value there is accepted and both
  // flags stay false.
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

nlohmann::json file_dialog_answer(const std::optional<std::vector<std::string>>& chosen,
                                  bool multiple) {
  // A cancelled chooser answers null whether or not several paths were asked for.
  if (!chosen) return nullptr;
  if (multiple) return *chosen;
  // An accepted chooser with no path answers null in single mode, while multiple mode returned an
  // empty list above.
  if (chosen->empty()) return nullptr;
  return chosen->front();
}

void show_file_dialog(skiff::Invocation call, FileDialogKind kind) {
  auto request = read_file_dialog_request(call.args, kind);
  if (!request) {
    call.responder.reject(request.error().message);
    return;
  }
  // When the page gives no title, the default follows the kind.
  const std::string title =
      request->title.value_or(kind == FileDialogKind::Save ? "Save File" : "Open File");
  // The callback outlives this call, so it holds the responder through a shared pointer rather
  // than referring to the moved-from call.
  auto responder = std::make_shared<skiff::Responder>(std::move(call.responder));
  // The flag is copied out because request is destroyed when this function returns, before the
  // callback runs.
  const bool multiple = request->multiple;
  open_file_dialog(*request, kind, title, call.window,
                   [responder, multiple](std::optional<std::vector<std::string>> chosen) {
                     responder->resolve(file_dialog_answer(chosen, multiple));
                   });
}

}  // namespace velmio
