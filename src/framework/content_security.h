#pragma once

#include <span>
#include <string>
#include <string_view>

#include "assets/asset_store.h"
#include "framework/asset_protocol.h"

namespace velmio {
struct AppContext;
}

namespace skiff {

// The Content-Security-Policy header of a page: `policy` with each hash added to the directive
// that governs its kind (script-src, style-src). A missing directive is made from default-src's
// sources, which it would otherwise inherit; with neither, the kind is unrestricted and stays so,
// as a list of hashes alone would block what the policy allows. Hashes already listed are not
// repeated.
std::string policy_with_hashes(std::string_view policy, std::span<const velmio::CspHash> hashes);

// The asset protocol over the context's asset source: serve_asset, and on every page served the
// configuration's content-security policy, read afresh, with the source's hashes for that page.
// Without a policy pages go out unchanged and the hashes are never asked for. `context` must
// outlive the handler.
AssetHandler context_asset_handler(const velmio::AppContext& context);

}  // namespace skiff
