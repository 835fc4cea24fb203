#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "plugins/updater/update_manifest.h"

namespace velmio {

// The kinds of package a build can be shipped in.
enum class PackageKind { Deb, Rpm, AppImage, Msi, Nsis, Pacman, Unrecognised };

// "deb", "rpm", "appimage", "msi", "nsis"; pacman packages and unrecognised kinds have no name.
std::optional<std::string_view> package_kind_name(PackageKind kind);

// The platform an update is fetched for.
struct UpdateTarget {
  std::string os;
  std::string arch;
  PackageKind kind = PackageKind::Unrecognised;
};

// This build: the Windows x86-64 program shipped as an NSIS installer. The Linux build stands in
// for it and fetches the same packages.
UpdateTarget this_build_target();

// The keys tried in a manifest's `platforms`: "<os>-<arch>-<kind>" (only when the kind has a
// name), then "<os>-<arch>".
std::vector<std::string> target_keys(const UpdateTarget& target);

// The package of the first target key that `platforms` holds, or the top-level package of a
// manifest without `platforms`.
Result<PlatformPackage> choose_package(const UpdateManifest& manifest, const UpdateTarget& target);

}  // namespace velmio
