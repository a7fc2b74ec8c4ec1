#include "app/embedded_assets.hpp"

#include <gtest/gtest.h>

namespace tarnvik {
namespace {

// The logo and the window icon go through the tile decoder, whose side limit must still let
// them through.
TEST(EmbeddedAssets, LogoAndIconDecodeToRgba) {
  const auto logo = decode_embedded_png(embedded_logo_png());
  ASSERT_TRUE(logo.has_value());
  EXPECT_EQ(logo->width, 600);
  EXPECT_EQ(logo->height, 150);
  EXPECT_EQ(logo->pixels.size(), 600u * 150 * 4);
  const auto icon = decode_embedded_png(embedded_icon_png());
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 256);
  EXPECT_EQ(icon->height, 256);
}

}  // namespace
}  // namespace tarnvik
