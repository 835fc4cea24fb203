#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "plugins/updater/installer_command.h"
#include "plugins/updater/package_format.h"

namespace velmio {

// `count` letters and digits from the system's cryptographic random source, so that staged names
// cannot be guessed ahead of time.
std::string random_name_part(std::size_t count = 6);

// A new directory, private to the user, that is removed again when this value goes away, unless
// keep() was called (the installer started from it runs on).
class StagingDirectory {
 public:
  // "<prefix><six random characters>" under `parent`.
  static Result<StagingDirectory> create(const std::filesystem::path& parent,
                                         std::string_view prefix);

  StagingDirectory(StagingDirectory&& other) noexcept;
  StagingDirectory& operator=(StagingDirectory&&) = delete;
  StagingDirectory(const StagingDirectory&) = delete;
  ~StagingDirectory();

  const std::filesystem::path& path() const { return path_; }
  void keep() { keep_ = true; }

 private:
  explicit StagingDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
  bool keep_ = false;
};

// Removes what earlier starts of this program staged under `parent` and left behind (the folder an
// installer ran from is kept on purpose): directories named
// "<app_name>-<version>-updater-<six letters or digits>" that belong to this user, other than the
// one holding `running_executable`, at any depth and however either path is reached. Links are not
// followed. What cannot be removed is left for a later start.
void remove_earlier_staging(const std::filesystem::path& parent, std::string_view app_name,
                            const std::filesystem::path& running_executable);

// Whether a path itself, not what a link there points to, belongs to the user this process runs as.
using OwnershipCheck = bool (*)(const std::filesystem::path&);

// The same, with ownership told by `owned`: a test can stand in for another user's folder, which
// only the superuser can make.
void remove_earlier_staging(const std::filesystem::path& parent, std::string_view app_name,
                            const std::filesystem::path& running_executable, OwnershipCheck owned);

struct StagedInstaller {
  InstallerKind kind = InstallerKind::Nsis;
  std::filesystem::path path;
};

// Writes the package into `directory`: an installer or MSI package as one file
// "<app>-<version>-installer<random>.exe|.msi"; a zip archive extracted whole, its first top-level
// ".exe" or ".msi" entry being the installer.
Result<StagedInstaller> stage_package(std::span<const std::uint8_t> package, PackageFormat format,
                                      const std::filesystem::path& directory,
                                      std::string_view app_name, std::string_view version);

}  // namespace velmio
