#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace velmio {

// This process as the system started it.
struct RunningProgram {
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // after the program path, UTF-8
};

// Fails with the system's text when the executable's path cannot be found.
Result<RunningProgram> running_program();

// The system's temporary directory, where packages are staged: GetTempPathW on Windows, TMPDIR or
// /tmp elsewhere. Fails with the system's text.
Result<std::filesystem::path> system_temp_directory();

// Whether `path` itself (not what a link there points to) belongs to the user this process runs
// as. False when it cannot be told.
bool owned_by_this_user(const std::filesystem::path& path);

// The SYSTEMROOT environment variable (where msiexec lives), UTF-8; nothing when it is unset.
std::optional<std::string> system_root();

}  // namespace velmio
