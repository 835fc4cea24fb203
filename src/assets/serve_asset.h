#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_store.h"
#include "assets/content_type.h"

namespace velmio {

// The origin on which the window's page is served by the in-process asset protocol.
inline constexpr std::string_view kAssetOrigin = "velmio://localhost";

struct AssetResponse {
  int status = 200;
  // serve_asset sets, in order: "Content-Type", then "Access-Control-Allow-Origin". Nothing else.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
  // The store key that answered ("/index.html"); empty when none did.
  std::string key;

  // The value of the first header named `name` (ASCII case-insensitive), or "" when absent.
  std::string_view header(std::string_view name) const;
};

// Answers one request of the page. `address` is the full request URI as the web view hands it
// over ("velmio://localhost/assets/app.js?x=1"); `origin` is the page's origin, scheme and host
// without a trailing "/". A missing path is answered with the page itself (status 200); status 500
// only when even "/index.html" is absent or does not decode.
AssetResponse serve_asset(const AssetStore& store, std::string_view address,
                          std::string_view origin = kAssetOrigin);

// The same over any lookup with the store's read_asset contract (the decompressed bytes under a
// key such as "/index.html", or nothing), e.g. the application context's asset source.
using AssetReader = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view key)>;
AssetResponse serve_asset(const AssetReader& read_asset, std::string_view address,
                          std::string_view origin = kAssetOrigin);

}  // namespace velmio
