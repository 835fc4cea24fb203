// Requests of the page on the asset protocol: every address is answered, the page standing in
// for what the store lacks.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "assets/asset_fixture.h"
#include "assets/serve_asset.h"

namespace {

const velmio::AssetStore& store() {
  static velmio::AssetFixture fixture;
  static const velmio::AssetStore built = [] {
    fixture.add("/index.html", "<!doctype html><title>page</title>")
        .add("/assets/app.js", "console.log(1)")
        .add("/logo.png", std::string_view("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16))
        .add("/docs/index.html", "<p>docs</p>")
        .add("/notes.html", "caf\xC3\xA9 \xFF");
    return fixture.store();
  }();
  return built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view address(reinterpret_cast<const char*>(data), size);
  const velmio::AssetResponse response = velmio::serve_asset(store(), address);
  if (response.status != 200 || response.header("Content-Type").empty()) std::abort();
  return 0;
}
