#pragma once

#include <filesystem>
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

}  // namespace velmio
