#include "app/map_projection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace tarnvik {
namespace {

TEST(MapProjection, KnownPointsAndRoundTrips) {
  const WorldPixel origin = latlon_to_pixel(0.0, 0.0, 3);
  EXPECT_DOUBLE_EQ(origin.x, 1024.0);
  EXPECT_NEAR(origin.y, 1024.0, 1e-9);
  EXPECT_DOUBLE_EQ(latlon_to_pixel(0.0, -180.0, 3).x, 0.0);
  // Beyond ±85 the latitude is clamped.
  EXPECT_EQ(latlon_to_pixel(90.0, 0.0, 5).y, latlon_to_pixel(85.0, 0.0, 5).y);
  EXPECT_EQ(latlon_to_pixel(-89.0, 0.0, 5).y, latlon_to_pixel(-85.0, 0.0, 5).y);
  EXPECT_GT(latlon_to_pixel(85.0, 0.0, 3).y, 0.0);

  struct Case {
    double lat, lon;
    std::uint8_t z;
  };
  for (const Case c : {Case{53.55, 9.99, 17}, Case{-33.87, 151.21, 3}, Case{84.9, -179.9, 19},
                       Case{-60.0, 0.0, 10}}) {
    const WorldPixel p = latlon_to_pixel(c.lat, c.lon, c.z);
    const LatLon back = pixel_to_latlon(p.x, p.y, c.z);
    EXPECT_NEAR(back.lat, c.lat, 1e-9) << c.lat << "," << c.lon;
    EXPECT_NEAR(back.lon, c.lon, 1e-9) << c.lat << "," << c.lon;
  }
  // Neither direction wraps the longitude.
  EXPECT_NEAR(pixel_to_latlon(world_size(3) * 1.25, 1024.0, 3).lon, 270.0, 1e-9);
  EXPECT_DOUBLE_EQ(latlon_to_pixel(0.0, 190.0, 3).x, 370.0 / 360.0 * 2048.0);
}

std::set<std::uint32_t> rows(const std::vector<VisibleTile>& tiles) {
  std::set<std::uint32_t> r;
  for (const auto& t : tiles) r.insert(t.key.y);
  return r;
}

TEST(MapProjection, VisibleTilesSkipRowsOutsideTheWorld) {
  // Centre at latitude 85, a 400 × 300 view at zoom 5: the top of the view lies above row 0.
  const WorldPixel c = latlon_to_pixel(85.0, 10.0, 5);
  const auto tiles = visible_tiles(c.x - 200, c.y - 150, 400, 300, 5);
  ASSERT_FALSE(tiles.empty());
  EXPECT_EQ(*rows(tiles).begin(), 0u);
  EXPECT_LT(tiles.front().y, 0.0 + 256.0);  // row 0 starts inside the view
  EXPECT_GT(tiles.front().y, 0.0);
  // Rows outermost, columns ascending within a row.
  for (std::size_t i = 1; i < tiles.size(); ++i) {
    const auto& a = tiles[i - 1];
    const auto& b = tiles[i];
    EXPECT_TRUE(a.y < b.y || (a.y == b.y && a.x + 256.0 == b.x));
  }
  // The bottom edge is clamped the same way.
  const auto south = visible_tiles(0, world_size(3) - 100, 300, 300, 3);
  EXPECT_EQ(rows(south), (std::set<std::uint32_t>{7}));
  EXPECT_TRUE(visible_tiles(0, -600, 300, 300, 3).empty());
}

TEST(MapProjection, VisibleTilesRepeatTheWorldSideways) {
  // Zoom 3 is 2048 pixels wide: a 2600-point view starting at -100 shows column 7, then
  // 0..7, then 0 and 1 again, each at its unwrapped place.
  const auto tiles = visible_tiles(-100, 0, 2600, 100, 3);
  std::vector<std::uint32_t> cols;
  for (const auto& t : tiles) cols.push_back(t.key.x);
  EXPECT_EQ(cols, (std::vector<std::uint32_t>{7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1}));
  EXPECT_DOUBLE_EQ(tiles.front().x, -156.0);
  EXPECT_DOUBLE_EQ(tiles.back().x, 10 * 256.0 - 156.0);
  for (const auto& t : tiles) EXPECT_EQ(t.key.z, 3);

  // A centre at longitude 179.9 has column 0 to its right.
  const WorldPixel c = latlon_to_pixel(0.0, 179.9, 6);
  const auto east = visible_tiles(c.x - 300, c.y - 100, 600, 200, 6);
  bool column_zero_right_of_centre = false;
  for (const auto& t : east) {
    if (t.key.x == 0 && t.x > 300.0 && t.x < 556.0) column_zero_right_of_centre = true;
  }
  EXPECT_TRUE(column_zero_right_of_centre);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(visible_tiles(nan, 0, 100, 100, 3).empty());
  EXPECT_TRUE(visible_tiles(1e300, 0, 100, 100, 3).empty());
}

TEST(MapProjection, WrapLongitude) {
  const std::pair<double, double> cases[] = {
      {0.0, 0.0},      {179.5, 179.5},  {180.0, -180.0},    {-180.0, -180.0}, {208.25, -151.75},
      {-190.0, 170.0}, {540.0, -180.0}, {-1e-300, -1e-300}, {720.5, 0.5},     {-359.75, 0.25},
  };
  for (const auto& [lon, wrapped] : cases) EXPECT_EQ(wrap_longitude(lon), wrapped) << lon;
  EXPECT_TRUE(std::isnan(wrap_longitude(std::nan(""))));
}

TEST(MapProjection, ZoomByInput) {
  struct Case {
    std::uint8_t zoom;
    float accum, scroll, factor;
    ZoomInput expected;
  };
  const Case cases[] = {
      {10, 0.0f, 30.0f, 1.0f, {10, 30.0f}},  // below the step: kept for later frames
      {10, 30.0f, 30.0f, 1.0f, {11, 0.0f}},  // 60 zooms in and starts over
      {10, 0.0f, 50.0f, 1.0f, {11, 0.0f}},   // one wheel notch is one step
      {10, 0.0f, -50.0f, 1.0f, {9, 0.0f}},
      {10, 0.0f, 49.5f, 1.0f, {10, 49.5f}},
      {10, 0.0f, -51.0f, 1.0f, {9, 0.0f}},   // down
      {10, 0.0f, 500.0f, 1.0f, {11, 0.0f}},  // one step per frame, nothing carried over
      {19, 40.0f, 20.0f, 1.0f, {19, 0.0f}},  // at the top
      {3, -40.0f, -20.0f, 1.0f, {3, 0.0f}},  // at the bottom
      {10, 0.0f, 0.0f, 1.5f, {11, 0.0f}},    // a pinch: 160 × ln 1.5 ≈ 65
      {10, 0.0f, 0.0f, 1.2f, {10, 160.0f * std::log(1.2f)}},
      {10, 0.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f, {10, 0.0f}},
  };
  for (const Case& c : cases) {
    const ZoomInput got = zoom_by_input(c.zoom, c.accum, c.scroll, c.factor);
    EXPECT_EQ(got.zoom, c.expected.zoom) << c.accum << " + " << c.scroll << " × " << c.factor;
    EXPECT_FLOAT_EQ(got.accum, c.expected.accum) << c.accum << " + " << c.scroll;
  }
  EXPECT_EQ(zoom_in(19), 19);
  EXPECT_EQ(zoom_in(3), 4);
  EXPECT_EQ(zoom_out(3), 3);
  EXPECT_EQ(zoom_out(19), 18);
}

}  // namespace
}  // namespace tarnvik
