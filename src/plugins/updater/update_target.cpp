/*
 * Maps an update target to the keys looked up in a manifest's `platforms` object, and picks the
 * package for the first key found. target_keys builds the candidate keys from os, arch and the
 * package kind's name. choose_package tries those keys in order, or takes a manifest's top-level
 * package when `platforms` is absent.
 */
#include "plugins/updater/update_target.h"

#include "base/enum_names.h"

namespace velmio {

namespace {

// Pacman packages and unrecognised kinds have no name.
constexpr auto kPackageKindNames = enum_names<PackageKind>({
    {"deb", PackageKind::Deb},
    {"rpm", PackageKind::Rpm},
    {"appimage", PackageKind::AppImage},
    {"msi", PackageKind::Msi},
    {"nsis", PackageKind::Nsis},
});

}  // namespace

std::optional<std::string_view> package_kind_name(PackageKind kind) {
  const std::string_view name = kPackageKindNames.text(kind);
  if (name.empty()) return std::nullopt;
  return name;
}

UpdateTarget this_build_target() { return {"windows", "x86_64", PackageKind::Nsis}; }

std::vector<std::string> target_keys(const UpdateTarget& target) {
  const std::string short_key = target.os + "-" + target.arch;
  std::vector<std::string> keys;
  // For this_build_target() the keys are "windows-x86_64-nsis" then "windows-x86_64"; a kind with
  // no name yields only the short key.
  if (const auto kind = package_kind_name(target.kind)) {
    keys.push_back(short_key + "-" + std::string(*kind));
  }
  keys.push_back(short_key);
  return keys;
}

Result<PlatformPackage> choose_package(const UpdateManifest& manifest, const UpdateTarget& target) {
  if (!manifest.platforms) {
    if (!manifest.package) {
      return Error{"the `url` field was not set on the updater response"};
    }
    return *manifest.package;
  }
  const std::vector<std::string> keys = target_keys(target);
  for (const auto& key : keys) {
    if (const auto found = manifest.platforms->find(key); found != manifest.platforms->end()) {
      return found->second;
    }
  }
  std::string list;
  // Quotes and comma-joins the keys tried, giving e.g. "windows-x86_64-nsis", "windows-x86_64" for
  // the message.
  for (const auto& key : keys) list += (list.empty() ? "\"" : ", \"") + key + "\"";
  return Error{"None of the fallback platforms `[" + list +
               "]` were found in the response `platforms` object"};
}

}  // namespace velmio
