/*
 * Derives window facts from the definition. min_size rounds the logical minimums to whole pixels,
 * and window_closed runs the close callback.
 */
#include "framework/window.h"

#include <cmath>

namespace skiff {

std::optional<std::pair<int, int>> Window::min_size() const {
  if (!definition_.min_width && !definition_.min_height) return std::nullopt;
  const auto pixels = [](double logical) { return static_cast<int>(std::lround(logical)); };
  // A pair is returned when either bound is set, with an unset side becoming 0. For example,
  // min_width 900.4 alone gives {900, 0}.
  return std::pair{pixels(definition_.min_width.value_or(0)),
                   pixels(definition_.min_height.value_or(0))};
}

void Window::window_closed() {
  // Exchanging the callback for null first makes it run at most once, even if the close is
  // reported again.
  if (auto closed = std::exchange(on_closed_, nullptr)) closed();
}

}  // namespace skiff
