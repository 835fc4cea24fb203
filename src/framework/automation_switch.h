#pragma once

namespace skiff::detail {

// Whether this program may hand its windows to an automation client. The framework's library
// answers no (automation_refused.cpp); only a test program linked with the skiff_automation
// object (CMake option SKIFF_AUTOMATION) answers yes, so the shipped program never can, whatever
// the build tree it was made in.
bool automation_sessions_allowed();

}  // namespace skiff::detail
