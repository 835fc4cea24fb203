#pragma once

#include <functional>
#include <string_view>

#include "assets/serve_asset.h"

namespace skiff {

// The in-process asset protocol: the page's own origin, velmio://localhost. Each backend
// registers the scheme in its web views as a secure, CORS-enabled scheme.
inline constexpr std::string_view kAssetScheme = "velmio";
inline constexpr std::string_view kAssetOrigin = velmio::kAssetOrigin;

// Answers one request of the page by its full address.
using AssetHandler = std::function<velmio::AssetResponse(std::string_view address)>;

}  // namespace skiff
