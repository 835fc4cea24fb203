#pragma once

#include <functional>

#include "framework/result.h"

namespace skiff {

class AppHandle;

// Called once on the main thread when the event loop is ready, after the windows exist, with the
// application being set up; an error stops the program.
using SetupHook = std::function<Result<void>(const AppHandle& app)>;

}  // namespace skiff
