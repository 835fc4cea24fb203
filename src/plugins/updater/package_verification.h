#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "context/semver.h"

namespace velmio {

// The package check before anything is written: the configured key (`pubkey`) and the manifest's
// signature are base64 of minisign files; the signature must hold for `package`, and a version
// its trusted comment names must be the manifest's.
Result<void> verify_package(std::string_view pubkey_base64, std::string_view signature_base64,
                            std::span<const std::uint8_t> package, const SemVer& manifest_version,
                            bool require_signed_version);

}  // namespace velmio
