#pragma once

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

// Opens a file chooser over the calling window and returns at once. The call is answered with the
// chosen path (a list of paths when `multiple`), or null when the chooser is cancelled.
void show_file_dialog(skiff::Invocation call, FileDialogKind kind);

}  // namespace velmio
