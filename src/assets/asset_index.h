#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velmio {

// FNV-1a over the key's bytes; the embedder and the lookup must agree on it.
constexpr std::uint64_t asset_key_hash(std::string_view key) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : key) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The probe table for AssetFileMap over `keys` (slot i holds keys[i]): a power of two at least
// twice the number of keys, so probes stay short. Keys must be distinct.
std::vector<std::uint32_t> build_asset_index(std::span<const std::string_view> keys);

}  // namespace velmio
