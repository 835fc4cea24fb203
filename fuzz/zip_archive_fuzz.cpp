// An update package's zip archive: opened and read whole in memory, as staging does before it
// writes anything.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "plugins/updater/zip_archive.h"

namespace {
// A small archive may inflate to far more; past this, reading stops as a full disk would stop it.
constexpr std::size_t kMaxReadBytes = 64u << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto archive = velmio::ZipArchive::open(std::span(data, size));
  if (!archive) return 0;
  std::size_t total = 0;
  for (const auto& entry : archive->entries()) {
    // Opening refuses every name that could leave the folder it is extracted to.
    if (velmio::unsafe_entry_name(entry.name)) std::abort();
    (void)archive->read(entry, [&](std::span<const std::uint8_t> chunk) -> velmio::Result<void> {
      total += chunk.size();
      if (total > kMaxReadBytes) return velmio::Error{"too large"};
      return velmio::success();
    });
  }
  return 0;
}
