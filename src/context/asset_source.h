#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "assets/asset_store.h"

namespace velmio {

// What the framework's asset protocol serves from.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // Called once when the event loop is ready, before any request.
  virtual void setup() = 0;
  // The decompressed bytes under `key` ("/index.html"), or nothing.
  virtual std::optional<std::vector<std::uint8_t>> read_asset(std::string_view key) const = 0;
  // Every stored entry with its key and stored (compressed) bytes.
  virtual void for_each_asset(
      const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>& visit)
      const = 0;
  // The content-security-policy hashes for a page: the script hashes, then the page's own.
  virtual std::vector<CspHash> csp_hashes(std::string_view page_key) const = 0;
};

// The embedded store as an asset source; it needs no set-up.
class EmbeddedAssetSource final : public AssetSource {
 public:
  explicit EmbeddedAssetSource(AssetStore store) : store_(std::move(store)) {}

  void setup() override {}
  std::optional<std::vector<std::uint8_t>> read_asset(std::string_view key) const override;
  void for_each_asset(
      const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>& visit)
      const override;
  std::vector<CspHash> csp_hashes(std::string_view page_key) const override;

 private:
  AssetStore store_;
};

}  // namespace velmio
