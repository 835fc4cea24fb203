#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"

namespace velmio {

enum class PackageFormat {
  Zip,            // an archive holding the installer
  NsisInstaller,  // a Windows executable
  MsiPackage,     // a compound file
};

// Tells a downloaded package by its first bytes; anything else, or too few bytes to tell, is
// "invalid updater binary format".
Result<PackageFormat> recognise_package(std::span<const std::uint8_t> bytes);

}  // namespace velmio
