/*
 * Tests the icon pipeline in three layers: the size fallback of icon_dimension, the pixel rules of
 * icon_from_bitmaps on hand-built bitmaps, and load_default_window_icon through the fixture's fake
 * loader and the real platform loader.
 */
#include "context/window_icon.h"

#include <gtest/gtest.h>

#include "context/embedded_icon.h"
#include "testing/context_fixture.h"

namespace velmio {
namespace {

using testing::FakeIconLoader;

TEST(IconDimension, ReplacesNonPositiveMetricsWith32) {
  // Only non-positive metrics are replaced; 1 passes through unchanged.
  for (auto [metric, expected] : {std::pair{0, 32u}, {-5, 32u}, {1, 1u}, {48, 48u}}) {
    EXPECT_EQ(icon_dimension(metric), expected) << metric;
  }
}

struct PixelCase {
  const char* name;
  IconBitmaps input;
  std::vector<std::uint8_t> rgba;
};

class IconPixels : public ::testing::TestWithParam<PixelCase> {};

TEST_P(IconPixels, FollowTheAlphaAndChannelRules) {
  const auto icon = icon_from_bitmaps(GetParam().input);
  ASSERT_TRUE(icon) << icon.error().message;
  EXPECT_EQ(icon->rgba, GetParam().rgba);
  EXPECT_EQ(icon->width, GetParam().input.width);
  EXPECT_EQ(icon->height, GetParam().input.height);
}

// Inputs are width, height, BGRA colour bytes and mask bytes, and each expected vector is RGBA; in
// the mask case the first byte of each mask pixel is 0, 255, 255, 0, so alphas come out 255, 0, 0,
// 255.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, IconPixels,
    ::testing::Values(
        // One pixel with alpha: every alpha byte stays, the zero one included; the mask is unused.
        PixelCase{"AlphaKept",
                  {2, 1, {1, 2, 3, 0, 4, 5, 6, 128}, {255, 255, 255, 255, 255, 255, 255, 255}},
                  {3, 2, 1, 0, 6, 5, 4, 128}},
        // No alpha anywhere: opaque where the mask is clear, transparent where it is set.
        PixelCase{"AlphaFromMask",
                  {2,
                   2,
                   {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0, 1, 2, 3, 0},
                   {0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0}},
                  {30, 20, 10, 255, 60, 50, 40, 0, 90, 80, 70, 0, 3, 2, 1, 255}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IconPixels, RefuseBitmapsThatDoNotFitTheSize) {
  // The 2 x 1 icon needs 8 colour bytes but gets 4; the 1 x 1 icon with zero alpha needs a mask
  // and has none; zero size is refused; alpha 9 makes the empty mask acceptable.
  EXPECT_FALSE(icon_from_bitmaps({2, 1, {1, 2, 3, 4}, {}}));  // short colour
  EXPECT_FALSE(icon_from_bitmaps({1, 1, {1, 2, 3, 0}, {}}));  // mask needed
  EXPECT_FALSE(icon_from_bitmaps({0, 0, {}, {}}));            // empty
  EXPECT_TRUE(icon_from_bitmaps({1, 1, {1, 2, 3, 9}, {}}));   // mask not needed
}

TEST(DefaultWindowIcon, LoadsAtTheMetricSizeOr32) {
  const FakeIconLoader zero_metric(testing::one_red_pixel(), 0);
  ASSERT_TRUE(load_default_window_icon(zero_metric));
  // requested_ holds the size the fake loader was asked for; a metric of 0 must become 32 in both
  // directions.
  EXPECT_EQ(zero_metric.requested_, (std::pair<std::uint32_t, std::uint32_t>{32, 32}));

  const FakeIconLoader metric_48(testing::one_red_pixel(), 48);
  const auto icon = load_default_window_icon(metric_48);
  ASSERT_TRUE(icon);
  EXPECT_EQ(metric_48.requested_, (std::pair<std::uint32_t, std::uint32_t>{48, 48}));
  EXPECT_EQ(icon->rgba, (std::vector<std::uint8_t>{255, 0, 0, 255}));
}

TEST(DefaultWindowIcon, AFailedLoadCarriesTheWarningText) {
  const FakeIconLoader missing(Error{"no such resource"});
  const auto icon = load_default_window_icon(missing);
  ASSERT_FALSE(icon);
  // The error is the warning prefix followed directly by the loader's own message, with nothing
  // between.
  EXPECT_EQ(icon.error().message, std::string(kIconLoadWarning) + "no such resource");
}

TEST(DefaultWindowIcon, PlatformLoaderDecodesTheEmbeddedIcon) {
  // Skipped when no PNG is compiled in, since the loader would then fail.
  if (embedded_icon_png().empty()) GTEST_SKIP() << "built without icons/icon.png";
  const auto loader = platform_icon_loader();
  const auto icon = load_default_window_icon(*loader);
  ASSERT_TRUE(icon) << icon.error().message;
  EXPECT_EQ(icon->width, icon_dimension(loader->large_icon_width()));
  // The buffer size shows the decoded image fills width x height pixels.
  EXPECT_EQ(icon->rgba.size(), std::size_t{icon->width} * icon->height * 4);
}

}  // namespace
}  // namespace velmio
