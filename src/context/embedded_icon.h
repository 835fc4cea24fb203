#pragma once

#include <cstdint>
#include <span>

namespace velmio {

// The application icon (a PNG) compiled into the executable; empty when the build had none.
std::span<const std::uint8_t> embedded_icon_png();

}  // namespace velmio
