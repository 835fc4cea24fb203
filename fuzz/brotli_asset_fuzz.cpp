// A stored file's brotli stream, whatever its bytes: decoded whole or refused, never read past.
#include <cstdint>
#include <vector>

#include "assets/asset_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmio::AssetFixture fixture;
  fixture.add_stream("/file", std::vector<std::uint8_t>(data, data + size));
  (void)fixture.store().read_asset("/file");
  return 0;
}
