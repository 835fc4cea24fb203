/*
 * Builds the table AssetFileMap::find reads: each key starts at the cell its hash picks and moves
 * one cell forward, wrapping, past occupied cells; a cell stores slot plus one, so 0 marks empty.
 */
#include "assets/asset_index.h"

#include <stdexcept>
#include <string>

namespace velmio {

std::vector<std::uint32_t> build_asset_index(std::span<const std::string_view> keys) {
  if (keys.empty()) return {};
  if (keys.size() >= (std::size_t{1} << 30)) throw std::length_error("too many assets");
  std::size_t capacity = 2;
  while (capacity < keys.size() * 2) capacity *= 2;
  std::vector<std::uint32_t> index(capacity, 0);
  const std::size_t mask = capacity - 1;
  for (std::size_t slot = 0; slot < keys.size(); ++slot) {
    std::size_t cell = asset_key_hash(keys[slot]) & mask;
    while (index[cell] != 0) {
      // Duplicates surface while probing, as an occupied cell holds the same key.
      if (keys[index[cell] - 1] == keys[slot]) {
        throw std::invalid_argument("duplicate asset key: " + std::string(keys[slot]));
      }
      cell = (cell + 1) & mask;
    }
    index[cell] = static_cast<std::uint32_t>(slot + 1);
  }
  return index;
}

}  // namespace velmio
