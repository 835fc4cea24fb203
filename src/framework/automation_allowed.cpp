// The test switch: linked as an object file into test programs only (see automation_refused.cpp).
#include "framework/automation_switch.h"

namespace skiff::detail {

bool automation_sessions_allowed() { return true; }

}  // namespace skiff::detail
