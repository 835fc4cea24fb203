#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "context/semver.h"
#include "context/url.h"
#include "plugins/updater/http_client.h"
#include "plugins/updater/update_manifest.h"
#include "plugins/updater/update_target.h"

namespace velmio {

inline constexpr std::string_view kNoValidReleaseJson =
    "Could not fetch a valid release JSON from the remote";

// Control bytes, "+" and every byte outside ASCII as "%XX".
std::string percent_encode_version(std::string_view version);

// The endpoint with its placeholders filled in: {{current_version}} (percent-encoded),
// {{target}}, {{arch}} and {{bundle_type}} ("unknown" for a kind without a name), each in its
// percent-encoded form first.
Result<Url> render_endpoint(const Url& endpoint, const SemVer& current_version,
                            const UpdateTarget& target);

// Asks each endpoint in turn for the manifest. Nothing (no update) on a 204; the first valid
// manifest otherwise. A request that cannot be sent or a manifest that is not valid is remembered
// and the next endpoint tried; a body that cannot be read or is no JSON ends the search at once.
Result<std::optional<UpdateManifest>> fetch_manifest(const HttpClient& client,
                                                     const std::vector<Url>& endpoints,
                                                     const SemVer& current_version,
                                                     const UpdateTarget& target);

}  // namespace velmio
