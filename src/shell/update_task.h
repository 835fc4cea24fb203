#pragma once

#include "framework/app_handle.h"

namespace velmio {

// The background update check, run once per start on the framework's worker pool. It shares
// nothing with the window but the application handle and reports failures only on standard
// error.
void update_task(skiff::AppHandle app);

}  // namespace velmio
