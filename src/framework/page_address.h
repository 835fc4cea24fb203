#pragma once

#include <optional>
#include <string>

#include "context/url.h"
#include "context/window_definition.h"
#include "framework/result.h"

namespace skiff {

// The address a window loads: a path of the asset store lies on the asset protocol's origin, or,
// in development mode, under the development server's address; other addresses stay as they are.
Result<std::string> page_address(const velmio::WindowUrl& url,
                                 const std::optional<velmio::Url>& dev_server);

// `reference` resolved against `base` as a browser would.
Result<std::string> resolve_address(const std::string& base, const std::string& reference);

}  // namespace skiff
