#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "framework/plugin.h"

namespace velmio {

enum class FileDialogKind { Open, Save };

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "png"
};

struct FileDialogRequest {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
  bool multiple = false;   // open only
  bool directory = false;  // open only
};

// Reads the `open` and `save` commands' arguments: an optional `options` object with `title`,
// `defaultPath`, `filters` ([{name, extensions}]) and, for open, `multiple` and `directory`.
Result<FileDialogRequest> read_file_dialog_request(const nlohmann::json& args, FileDialogKind kind);

// What the page receives: null when the chooser was cancelled, the list of chosen paths when it
// asked for several, else the one chosen path.
nlohmann::json file_dialog_answer(const std::optional<std::vector<std::string>>& chosen,
                                  bool multiple);

// The platform's file chooser (gtk/ here): opens over `parent` (when there is one) under `title`,
// returns at once, and calls `done` on the main thread with the chosen paths, or nothing when the
// chooser is cancelled.
void open_file_dialog(const FileDialogRequest& request, FileDialogKind kind,
                      const std::string& title, const skiff::Window* parent,
                      std::function<void(std::optional<std::vector<std::string>>)> done);

// The `open` and `save` commands: opens a chooser over the calling window and returns at once;
// the call is answered with file_dialog_answer once the chooser closes.
void show_file_dialog(skiff::Invocation call, FileDialogKind kind);

}  // namespace velmio
