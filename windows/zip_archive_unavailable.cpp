// The zip reader for the Windows cross build: Debian has no Windows build of libzip, so staging
// an archive fails here with a clear text; installers and MSI packages stage as they do anywhere.
#include "plugins/updater/zip_archive.h"

namespace velmio {

struct ZipArchive::Handle {};

ZipArchive::ZipArchive(std::unique_ptr<Handle> handle, std::vector<Entry> entries)
    : handle_(std::move(handle)), entries_(std::move(entries)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

Result<ZipArchive> ZipArchive::open(std::span<const std::uint8_t>) {
  return Error{"zip archives cannot be read in this build"};
}

Result<void> ZipArchive::read(const Entry&, const Sink&) const {
  return Error{"zip archives cannot be read in this build"};
}

}  // namespace velmio
