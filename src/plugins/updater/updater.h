#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "context/semver.h"
#include "context/updater_settings.h"
#include "plugins/updater/http_client.h"
#include "plugins/updater/installer_launcher.h"
#include "plugins/updater/update_manifest.h"
#include "plugins/updater/update_target.h"

namespace velmio {

// A release newer than the running program, and the package chosen for this platform.
struct AvailableUpdate {
  SemVer version;
  PlatformPackage package;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

// Everything an updater works from.
struct UpdaterSetup {
  UpdaterSettings settings;
  SemVer current_version;
  std::string app_name;  // names the staged files
  UpdateTarget target = this_build_target();
  std::vector<std::string> process_args;  // handed on to the installer
  std::filesystem::path temp_directory;
  std::filesystem::path executable;  // the running program; its own folder is never cleaned up
  std::optional<std::string> system_root;  // where msiexec lives, when known
  HttpClientOptions http;
  std::shared_ptr<InstallerLauncher> launcher;
  // Ends the program once the installer runs; it does not return in the shipped program.
  std::function<void()> end_process;
};

using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

// Checks for a release and installs it: the manifest request, the version comparison and the
// choice of package, then download, signature check, staging and launch.
class Updater {
 public:
  explicit Updater(UpdaterSetup setup);

  // Removes the staging folders that earlier starts left in the temporary directory.
  void remove_earlier_staging() const;

  // Nothing when the endpoint answers 204 or lists no newer release.
  Result<std::optional<AvailableUpdate>> check() const;

  // Downloads, verifies, stages and launches; after a successful launch the process ends. The
  // staging directory is removed again on every failure after it was made.
  Result<void> download_and_install(const AvailableUpdate& update, const ChunkCallback& on_chunk,
                                    const std::function<void()>& on_done) const;

  // Verifies and installs a package already in memory (the second half of the above).
  Result<void> install(std::span<const std::uint8_t> package, const AvailableUpdate& update) const;

 private:
  UpdaterSetup setup_;
  HttpClient http_;
};

}  // namespace velmio
