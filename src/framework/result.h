#pragma once

#include "base/result.h"

namespace skiff {

// The framework answers with the program's one result type.
using velmio::Error;
using velmio::Result;
using velmio::success;

}  // namespace skiff
