/*
 * Drives one update. check fetches the manifest, compares its version with the running one and
 * picks this target's package. download_and_install fetches the package bytes and hands them to
 * install, which verifies the signature, recognises the format, stages the files in a fresh
 * temporary folder and launches the matching installer. Each step returns its error at once, so a
 * later step runs only when the earlier ones succeed. install ends the process through the setup's
 * end_process once the launcher succeeds.
 */
#include "plugins/updater/updater.h"

#include "plugins/updater/manifest_request.h"
#include "plugins/updater/package_download.h"
#include "plugins/updater/package_format.h"
#include "plugins/updater/package_verification.h"
#include "plugins/updater/staging.h"

namespace velmio {

// http_ is built from setup_.http rather than the moved-from argument; this relies on setup_ being
// declared before http_.
Updater::Updater(UpdaterSetup setup) : setup_(std::move(setup)), http_(setup_.http) {}

void Updater::remove_earlier_staging() const {
  velmio::remove_earlier_staging(setup_.temp_directory, setup_.app_name, setup_.executable);
}

Result<std::optional<AvailableUpdate>> Updater::check() const {
  auto manifest =
      fetch_manifest(http_, setup_.settings.endpoints, setup_.current_version, setup_.target);
  if (!manifest) return manifest.error();
  // No manifest, or a version that offers_update rejects, means no update, and no package is
  // chosen.
  if (!*manifest || !offers_update((*manifest)->version, setup_.current_version,
                                   setup_.settings.allow_downgrades)) {
    return std::optional<AvailableUpdate>();
  }
  auto package = choose_package(**manifest, setup_.target);
  if (!package) return package.error();
  return std::optional<AvailableUpdate>(AvailableUpdate{(*manifest)->version, std::move(*package),
                                                        (*manifest)->notes, (*manifest)->pub_date});
}

Result<void> Updater::download_and_install(const AvailableUpdate& update,
                                           const ChunkCallback& on_chunk,
                                           const std::function<void()>& on_done) const {
  auto package = download_package(http_, update.package.url, on_chunk, on_done);
  if (!package) return package.error();
  return install(*package, update);
}

Result<void> Updater::install(std::span<const std::uint8_t> package,
                              const AvailableUpdate& update) const {
  if (auto verified = verify_package(setup_.settings.pubkey, update.package.signature, package,
                                     update.version, setup_.settings.require_signed_version);
      !verified) {
    return verified;
  }
  auto format = recognise_package(package);
  if (!format) return format.error();

  const std::string version = update.version.to_string();
  // For app "Velmio" at 1.2.0 the folder name starts with "Velmio-1.2.0-updater-".
  auto directory = StagingDirectory::create(setup_.temp_directory,
                                            setup_.app_name + "-" + version + "-updater-");
  if (!directory) return directory.error();
  auto staged = stage_package(package, *format, directory->path(), setup_.app_name, version);
  if (!staged) return staged.error();

  const InstallOptions options{setup_.settings.windows.install_mode,
                               setup_.settings.windows.installer_args, setup_.process_args, true};
  const std::u8string path = staged->path.u8string();
  // The UTF-8 bytes of the path are copied into a plain std::string for the installer command.
  std::string installer(path.begin(), path.end());
  const InstallerCommand command =
      staged->kind == InstallerKind::Msi
          ? msi_command(std::move(installer), options, setup_.system_root)
          : nsis_command(std::move(installer), options);
  // A failed launch returns before keep(), so the staging folder is not kept.
  if (auto launched = setup_.launcher->launch(command); !launched) return launched;
  // The installer runs from the staged files.
  directory->keep();
  // success is reached only when end_process returns, as it does in tests.
  setup_.end_process();
  return success();
}

}  // namespace velmio
