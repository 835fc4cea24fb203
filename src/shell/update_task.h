#pragma once

#include "base/result.h"
#include "framework/app_handle.h"

namespace velmio {

// The background update check, run once per start on the framework's worker pool. It shares
// nothing with the window but the application handle and reports a failure as one line,
// "updater: " and the error, on standard error.
void update_task(skiff::AppHandle app);

// Gets the updater, removes the staging folders earlier starts left, checks for a newer release
// and, when there is one, downloads, verifies and installs it; installing ends the process. Success
// also covers "no newer release".
Result<void> check_and_install_update(const skiff::AppHandle& app);

}  // namespace velmio
