#pragma once

#include "framework/result.h"

namespace skiff {

// Starts a new instance of the running program with the arguments it was started with. The
// caller ends the current one.
Result<void> start_new_instance();

}  // namespace skiff
