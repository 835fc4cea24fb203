#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "context/semver.h"

namespace velmio {

// The value of the first tab-separated field of a trusted comment that begins "version:".
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Guards against an endpoint that announces one release and serves another's signed package: a
// version named in the trusted comment must equal the manifest's (compared as versions, leading
// "v"s aside, when both parse; as texts otherwise). Without a named version the package is
// accepted unless `require_signed_version` is on.
Result<void> check_signed_version(std::string_view trusted_comment, const SemVer& manifest_version,
                                  bool require_signed_version);

}  // namespace velmio
