#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

#include "assets/serve_asset.h"

namespace skiff {

// The in-process asset protocol: the page's own origin, velmio://localhost.
inline constexpr std::string_view kAssetScheme = "velmio";
inline constexpr std::string_view kAssetOrigin = velmio::kAssetOrigin;

// Answers one request of the page by its full address.
using AssetHandler = std::function<velmio::AssetResponse(std::string_view address)>;

// Registers the asset scheme on `context` as a secure, CORS-enabled scheme whose every request
// `handler` answers. Call once per web context, before any page of it loads.
void register_asset_protocol(WebKitWebContext* context, AssetHandler handler);

// The web view's answer to one request, built from the handler's response: status, headers (the
// content type among them) and body.
WebKitURISchemeResponse* make_scheme_response(const velmio::AssetResponse& response);

}  // namespace skiff
