#pragma once

#include <string_view>

#include "base/result.h"

namespace velmio {

// Checks an RFC 3339 date-time ("1985-04-12T23:20:50.52Z", "1996-12-19T16:39:57-08:00"): the
// separator may be "T", "t" or a space, the zone "Z", "z" or a numeric offset, and every field must
// be in its range (days as the month and year allow, second 60 for a leap second). The error is the
// reason, for messages that name the field.
Result<void> check_rfc3339_date_time(std::string_view text);

}  // namespace velmio
