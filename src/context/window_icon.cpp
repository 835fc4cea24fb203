/*
 * Turns the platform's blue-green-red-alpha icon bitmaps into an RGBA window icon: the loader is
 * asked for the system large-icon size, with 32 standing in for a non-positive metric, and its
 * bitmaps are size-checked, given alpha from the mask when they carry none, and channel-swapped.
 */
#include "context/window_icon.h"

#include <algorithm>

namespace velmio {

std::uint32_t icon_dimension(std::int32_t system_metric) {
  return system_metric <= 0 ? 32u : static_cast<std::uint32_t>(system_metric);
}

bool has_alpha(std::span<const std::uint8_t> bgra) {
  for (std::size_t i = 3; i < bgra.size(); i += 4) {
    if (bgra[i] != 0) return true;
  }
  return false;
}

Result<WindowIcon> icon_from_bitmaps(IconBitmaps bitmaps) {
  // Bytes needed for width x height pixels at four bytes each; a 2 x 2 icon needs 16.
  const std::size_t bytes = std::size_t{bitmaps.width} * bitmaps.height * 4;
  if (bitmaps.width == 0 || bitmaps.height == 0) return Error{"empty icon"};
  if (bitmaps.colour_bgra.size() != bytes) {
    return Error{"colour bitmap does not match the icon size"};
  }
  std::vector<std::uint8_t>& pixels = bitmaps.colour_bgra;
  if (!has_alpha(pixels)) {
    // Icons without an alpha channel draw transparency from the AND mask: clear means opaque.
    if (bitmaps.mask_bgra.size() != bytes) {
      return Error{"mask bitmap does not match the icon size"};
    }
    for (std::size_t i = 0; i < bytes; i += 4) {
      // Only the first byte of each mask pixel is read.
      pixels[i + 3] = bitmaps.mask_bgra[i] == 0 ? 255 : 0;
    }
  }
  // Swapping bytes 0 and 2 of each pixel turns BGRA into RGBA; alpha at byte 3 stays put.
  for (std::size_t i = 0; i < bytes; i += 4) std::swap(pixels[i], pixels[i + 2]);
  return WindowIcon{std::move(pixels), bitmaps.width, bitmaps.height};
}

Result<WindowIcon> load_default_window_icon(const IconResourceLoader& loader) {
  const std::uint32_t width = icon_dimension(loader.large_icon_width());
  const std::uint32_t height = icon_dimension(loader.large_icon_height());
  auto bitmaps = loader.load(width, height);
  if (!bitmaps) return Error{std::string(kIconLoadWarning) + bitmaps.error().message};
  auto icon = icon_from_bitmaps(std::move(*bitmaps));
  if (!icon) return Error{std::string(kIconLoadWarning) + icon.error().message};
  return icon;
}

}  // namespace velmio
