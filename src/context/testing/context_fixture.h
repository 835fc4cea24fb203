#pragma once

// Helpers for the context's tests: a context built from the program's own constants, with an
// icon source the test controls.

#include <optional>
#include <string>
#include <utility>

#include "context/app_context.h"
#include "context/window_icon.h"

namespace velmio::testing {

// An icon source that reports fixed metrics and hands out fixed bitmaps (or fails).
class FakeIconLoader final : public IconResourceLoader {
 public:
  explicit FakeIconLoader(Result<IconBitmaps> result, std::int32_t metric = 0)
      : result_(std::move(result)), metric_(metric) {}

  std::int32_t large_icon_width() const override { return metric_; }
  std::int32_t large_icon_height() const override { return metric_; }
  Result<IconBitmaps> load(std::uint32_t width, std::uint32_t height) const override {
    requested_ = {width, height};
    return result_;
  }

  mutable std::optional<std::pair<std::uint32_t, std::uint32_t>> requested_;

 private:
  Result<IconBitmaps> result_;
  std::int32_t metric_;
};

// A 1 by 1 opaque red icon, as the platform hands it over.
inline IconBitmaps one_red_pixel() { return IconBitmaps{1, 1, {0, 0, 255, 255}, {}}; }

inline AppContext build_test_context() {
  const FakeIconLoader icons(one_red_pixel());
  return build_app_context(AssetStore{}, built_in_context_texts(), icons).value();
}

}  // namespace velmio::testing
