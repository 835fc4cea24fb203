// Alone in its object file on purpose: a program linked with the skiff_automation object defines
// the function first, and the linker then never takes this file out of the library.
#include "framework/automation_switch.h"

namespace skiff::detail {

bool automation_sessions_allowed() { return false; }

}  // namespace skiff::detail
