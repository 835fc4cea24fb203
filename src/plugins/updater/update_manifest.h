#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "context/semver.h"
#include "context/url.h"

namespace velmio {

// Where one platform's package is and how it is signed.
struct PlatformPackage {
  Url url;
  // Base64 of the text of the package's minisign signature file; checked only after download.
  std::string signature;
};

// The release record the update endpoint serves.
struct UpdateManifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // checked as RFC 3339, otherwise unused
  // Target key ("windows-x86_64-nsis", "windows-x86_64") to package. When absent, `package`
  // serves every platform.
  std::optional<std::map<std::string, PlatformPackage>> platforms;
  // The top-level `url` and `signature`; read only when `platforms` is absent.
  std::optional<PlatformPackage> package;
};

struct ManifestError {
  enum class Kind {
    NotJson,  // the body is no JSON document
    Invalid,  // JSON, but no valid manifest
  };
  Kind kind;
  std::string message;
};

// Reads a manifest from the endpoint's body. Unknown members are ignored; a member named twice
// (`name` counts as `version`) makes the manifest invalid.
Result<UpdateManifest, ManifestError> read_update_manifest(std::string_view body);

// A release's version: leading "v"s removed, the rest strict SemVer ("vv1.2.0" is 1.2.0, "1.2" is
// no version).
Result<SemVer> parse_release_version(std::string_view text);

// Whether a release is offered to a program at `current`: only a strictly newer one (by SemVer
// precedence), or with downgrades allowed any other one.
bool offers_update(const SemVer& release, const SemVer& current, bool allow_downgrades);

}  // namespace velmio
