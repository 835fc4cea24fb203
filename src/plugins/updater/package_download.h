#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/result.h"
#include "context/url.h"
#include "plugins/updater/http_client.h"

namespace velmio {

// Downloads the whole package into memory. `on_chunk` hears of every chunk (its length, and the
// announced total when there is one), `on_done` of the end. A status outside 2xx is the error
// "`Download request failed with status: <code> <reason>`".
Result<std::vector<std::uint8_t>> download_package(
    const HttpClient& client, const Url& url,
    const std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk,
    const std::function<void()>& on_done);

}  // namespace velmio
