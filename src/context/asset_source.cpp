/*
 * Forwards each request of the embedded asset source to the AssetStore it owns, so reads,
 * traversal and hash lookups all come straight from that store.
 */
#include "context/asset_source.h"

namespace velmio {

std::optional<std::vector<std::uint8_t>> EmbeddedAssetSource::read_asset(
    std::string_view key) const {
  return store_.read_asset(key);
}

void EmbeddedAssetSource::for_each_asset(
    const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>& visit)
    const {
  store_.for_each_asset(visit);
}

std::vector<CspHash> EmbeddedAssetSource::csp_hashes(std::string_view page_key) const {
  return store_.csp_hashes_for(page_key);
}

}  // namespace velmio
