/*
 * Checks the pure geometry behind the level gauge and the spectrum strip. gauge_geometry places
 * the gauge's centre and radius in a screen area, and gauge_angle turns a dB level into a
 * clockwise angle. gauge_point and gauge_arc_points then put levels on that circle, and
 * spectrum_points spreads a row of values across a box. Screen y grows downwards, so "up" means a
 * smaller y throughout.
 */
#include "app/meter_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tarnvik {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Each area is 230 high from y = 20, so the centre sits 0.64 × 230 = 147.2 below the top, at y =
// 167.2. Widths 300 and 470 both give radius 130, so the radius stops growing there, while a width
// of 200 gives 92.
TEST(GaugeGeometry, CentreAndRadiusFollowTheArea) {
  struct Case {
    float width, expected_radius;
  };
  for (const Case c : {Case{300, 130}, Case{200, 92}, Case{470, 130}}) {
    SCOPED_TRACE(c.width);
    const GaugeGeometry g = gauge_geometry(ImVec2(10, 20), ImVec2(10 + c.width, 250));
    EXPECT_FLOAT_EQ(g.radius, c.expected_radius);
    EXPECT_FLOAT_EQ(g.centre.x, 10 + c.width / 2);
    EXPECT_FLOAT_EQ(g.centre.y, 20 + 0.64f * 230);
  }
}

// Levels outside the scale pin the needle to its ends; 10 dB points straight up.
TEST(GaugeGeometry, LevelsMapClockwiseOntoTheScale) {
  struct Case {
    float level, angle;
  };
  // Levels turn 12 degrees per dB from 150, so 5 dB gives 150 + 5 × 12 = 210. NaN falls to the low
  // end and infinity to the high end, like levels below 0 or above 20.
  for (const Case c :
       {Case{-2.0f, 150}, Case{0, 150}, Case{5, 210}, Case{10, 270}, Case{20, 390},
        Case{27.5f, 390}, Case{NaN, 150}, Case{std::numeric_limits<float>::infinity(), 390}}) {
    SCOPED_TRACE(c.level);
    EXPECT_FLOAT_EQ(gauge_angle(c.level), c.angle);
  }
  const ImVec2 c(100, 100);
  // A radius of 50 straight above the centre (100, 100) lands at (100, 50).
  const ImVec2 top = gauge_point(c, 50, 10);
  EXPECT_NEAR(top.x, 100, 1e-4);
  EXPECT_NEAR(top.y, 50, 1e-4);
  const ImVec2 zero = gauge_point(c, 50, 0);  // lower left, y downwards
  EXPECT_LT(zero.x, 100);
  EXPECT_GT(zero.y, 100);
  const ImVec2 full = gauge_point(c, 50, 20);  // lower right
  EXPECT_GT(full.x, 100);
  // 0 and 20 dB sit at 150° and 390°, mirror images about the vertical, so both ends share one
  // height.
  EXPECT_NEAR(full.y, zero.y, 1e-4);
}

TEST(GaugeGeometry, ArcRunsFromLevelToLevelOnTheRadius) {
  const ImVec2 c(50, 60);
  const auto points = gauge_arc_points(3, 8, c, 40);
  // The 41 points span 3 to 8 dB in 40 steps of 0.125 dB, so points[20] is 3 + 20 × 0.125 = 5.5
  // dB.
  ASSERT_EQ(points.size(), 41u);
  for (const ImVec2 p : points) EXPECT_NEAR(std::hypot(p.x - c.x, p.y - c.y), 40, 1e-3);
  const ImVec2 first = gauge_point(c, 40, 3), mid = gauge_point(c, 40, 5.5f),
               last = gauge_point(c, 40, 8);
  EXPECT_NEAR(points.front().x, first.x, 1e-3);
  EXPECT_NEAR(points.front().y, first.y, 1e-3);
  EXPECT_NEAR(points[20].x, mid.x, 1e-3);
  EXPECT_NEAR(points[20].y, mid.y, 1e-3);
  EXPECT_NEAR(points.back().x, last.x, 1e-3);
  EXPECT_NEAR(points.back().y, last.y, 1e-3);
}

TEST(SpectrumPoints, SpreadAcrossTheWidthAndClampToTheRange) {
  const ImVec2 a(10, 100), b(210, 186);  // 200 × 86
  // Fewer than two values give no points, since no line can be drawn from them.
  EXPECT_TRUE(spectrum_points({}, a, b).empty());
  const std::vector<float> one = {5};
  EXPECT_TRUE(spectrum_points(one, a, b).empty());

  // Two values make one line from the left to the right edge.
  const std::vector<float> two = {-3, 22};
  const auto line = spectrum_points(two, a, b);
  ASSERT_EQ(line.size(), 2u);
  EXPECT_FLOAT_EQ(line[0].x, 10);
  EXPECT_FLOAT_EQ(line[0].y, 186);
  EXPECT_FLOAT_EQ(line[1].x, 210);
  EXPECT_FLOAT_EQ(line[1].y, 100);

  struct Case {
    float value, y;
  };
  // Five values over 200 points leave four gaps of 50, so index 1 sits at x = 10 + 50 = 60. 9.5
  // lands halfway between y = 100 and 186, at 143. 30 is pinned to the top, and -10, NaN and minus
  // infinity are pinned to the bottom.
  for (const Case c : {Case{30, 100}, Case{-10, 186}, Case{9.5f, 143}, Case{NaN, 186},
                       Case{-std::numeric_limits<float>::infinity(), 186}}) {
    SCOPED_TRACE(c.value);
    const std::vector<float> values = {0, c.value, 0, 0, 0};
    const auto points = spectrum_points(values, a, b);
    ASSERT_EQ(points.size(), 5u);
    EXPECT_FLOAT_EQ(points[1].x, 60);
    EXPECT_NEAR(points[1].y, c.y, 1e-4);
  }
}

}  // namespace
}  // namespace tarnvik
