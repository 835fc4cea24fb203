// The release manifest as an update endpoint serves it.
#include <cstdint>
#include <string_view>

#include "plugins/updater/update_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)velmio::read_update_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
