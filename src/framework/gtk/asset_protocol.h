#pragma once

#include <webkit2/webkit2.h>

#include "framework/asset_protocol.h"

namespace skiff::gtk {

// Registers the asset scheme on `context` as a secure, CORS-enabled scheme whose every request
// `handler` answers. Call once per web context, before any page of it loads.
void register_asset_protocol(WebKitWebContext* context, AssetHandler handler);

// The web view's answer to one request, built from the handler's response: status, headers (the
// content type among them) and body.
WebKitURISchemeResponse* make_scheme_response(const velmio::AssetResponse& response);

}  // namespace skiff::gtk
