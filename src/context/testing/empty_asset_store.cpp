// An empty asset store for the context's tests, used while the real store's library is absent.

#include "assets/asset_store.h"

namespace velmio {

std::optional<std::vector<std::uint8_t>> AssetStore::read_asset(std::string_view) const {
  return std::nullopt;
}

void AssetStore::for_each_asset(
    const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const {}

std::vector<CspHash> AssetStore::csp_hashes_for(std::string_view) const { return {}; }

}  // namespace velmio
