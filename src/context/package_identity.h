#pragma once

#include <string>
#include <string_view>

#include "context/semver.h"

namespace velmio {

// The application's identity at run time: the updater compares manifests with `version` and
// names its staged files after `name`.
struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string_view authors;  // empty in this build, but present
  std::string_view description;
  std::string_view package_name;
};

}  // namespace velmio
