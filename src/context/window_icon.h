#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace velmio {

// RGBA pixels, 8 bits a channel, rows top-down.
struct WindowIcon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const WindowIcon&, const WindowIcon&) = default;
};

// An icon as the platform hands it over: 32-bit blue-green-red-alpha pixels, top row first, and
// its mask read the same way (empty when the colour bitmap has alpha and the mask was not read).
struct IconBitmaps {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> colour_bgra;
  std::vector<std::uint8_t> mask_bgra;
};

// A reported large-icon size of 0 or less means 32.
std::uint32_t icon_dimension(std::int32_t system_metric);

// True when at least one pixel has a non-zero alpha byte.
bool has_alpha(std::span<const std::uint8_t> bgra);

// The window icon from the platform's bitmaps: when the colour bitmap carries no alpha at all,
// each pixel becomes opaque where its mask byte is 0 and transparent elsewhere; then blue and red
// swap places. Fails when the buffers do not hold width x height pixels, or when a mask is needed
// and missing.
Result<WindowIcon> icon_from_bitmaps(IconBitmaps bitmaps);

// The executable's own icon, behind the platform: resource 32512 on Windows, the PNG compiled in
// from icons/icon.png elsewhere.
class IconResourceLoader {
 public:
  virtual ~IconResourceLoader() = default;
  // The system's large-icon width and height, as reported (may be 0 or less).
  virtual std::int32_t large_icon_width() const = 0;
  virtual std::int32_t large_icon_height() const = 0;
  // The icon at that size; the mask only when the colour bitmap has no alpha.
  virtual Result<IconBitmaps> load(std::uint32_t width, std::uint32_t height) const = 0;
};

std::unique_ptr<IconResourceLoader> platform_icon_loader();

// Prefix of the warning for a failed load; nothing shows it, since the program installs no
// logger.
inline constexpr std::string_view kIconLoadWarning =
    "failed to load the default window icon from the application icon resource: ";

// Sizes, loads and converts the icon; the error carries kIconLoadWarning and the cause.
Result<WindowIcon> load_default_window_icon(const IconResourceLoader& loader);

}  // namespace velmio
