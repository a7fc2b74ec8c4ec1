#include "app/overlay_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/channel_panel_logic.hpp"
#include "base/language.hpp"
#include "sat/compass.hpp"
#include "sat/look_angles.hpp"

namespace tarnvik {
namespace {

// Every text is 6 points per byte wide and as high as its font size.
Vec2 fixed_measure(std::string_view text, float size) {
  return {6.0f * static_cast<float>(text.size()), size};
}

// Typed views of the shape list, in drawing order.
struct Segment {
  Vec2 a, b;
  float width;
  Rgba colour;
};
struct Circle {
  Vec2 centre;
  float radius;
  Rgba fill;
};
struct Box {
  ScreenRect rect;
  float rounding;
  Rgba fill;
};
struct Text {
  Vec2 top_left;
  float size;
  Rgba colour;
  std::string text;
};

std::vector<Segment> segments_of(const std::vector<OverlayShape>& shapes) {
  std::vector<Segment> out;
  for (const auto& s : shapes) {
    if (s.kind == OverlayShape::Kind::Segment)
      out.push_back({s.points.at(0), s.points.at(1), s.size, s.colour});
  }
  return out;
}
std::vector<OverlayShape> polylines_of(const std::vector<OverlayShape>& shapes) {
  std::vector<OverlayShape> out;
  for (const auto& s : shapes) {
    if (s.kind == OverlayShape::Kind::Polyline) out.push_back(s);
  }
  return out;
}
std::vector<Circle> circles_of(const std::vector<OverlayShape>& shapes) {
  std::vector<Circle> out;
  for (const auto& s : shapes) {
    if (s.kind == OverlayShape::Kind::Circle) out.push_back({s.points.at(0), s.size, s.colour});
  }
  return out;
}
std::vector<Box> boxes_of(const std::vector<OverlayShape>& shapes) {
  std::vector<Box> out;
  for (const auto& s : shapes) {
    if (s.kind == OverlayShape::Kind::Box)
      out.push_back({{s.points.at(0), s.points.at(1)}, s.size, s.colour});
  }
  return out;
}
std::vector<Text> texts_of(const std::vector<OverlayShape>& shapes) {
  std::vector<Text> out;
  for (const auto& s : shapes) {
    if (s.kind == OverlayShape::Kind::Text)
      out.push_back({s.points.at(0), s.size, s.colour, s.text});
  }
  return out;
}

class OverlayGeometry : public ::testing::Test {
 protected:
  void SetUp() override { UI_LANGUAGE.store(0); }
  void TearDown() override { UI_LANGUAGE.store(saved_); }

  const ScreenRect map_{{100.0f, 50.0f}, {500.0f, 410.0f}};  // 400 × 360

 private:
  std::uint8_t saved_ = UI_LANGUAGE.load();
};

TEST_F(OverlayGeometry, LineLengthOrderAndColours) {
  EXPECT_FLOAT_EQ(direction_line_length(400, 360), 115.2f);
  EXPECT_FLOAT_EQ(direction_line_length(150, 150), 70.0f);
  EXPECT_FLOAT_EQ(direction_line_length(900, 700), 170.0f);

  EXPECT_EQ(group_draw_order(0), (std::array<std::size_t, 3>{1, 2, 0}));
  EXPECT_EQ(group_draw_order(1), (std::array<std::size_t, 3>{0, 2, 1}));
  EXPECT_EQ(group_draw_order(2), (std::array<std::size_t, 3>{0, 1, 2}));

  EXPECT_EQ(scale_colour(GROUP_COLOURS[0], 0.75f), (Rgba{30, 98, 191, 191}));
  EXPECT_EQ(scale_colour(GROUP_COLOURS[1], 0.75f), (Rgba{191, 113, 23, 191}));
  EXPECT_EQ(scale_colour(GROUP_COLOURS[2], 0.75f), (Rgba{131, 68, 173, 191}));
  EXPECT_EQ(scale_colour(GROUP_COLOURS[1], 1.0f), GROUP_COLOURS[1]);
}

TEST_F(OverlayGeometry, LabelsAreMovedInsideTheMap) {
  const ScreenRect area{{0, 0}, {100, 100}};
  struct Case {
    ScreenRect box, expected;
  };
  const Case cases[] = {
      {{{10, 10}, {30, 20}}, {{10, 10}, {30, 20}}},    // inside: unchanged
      {{{-20, 50}, {10, 60}}, {{4, 50}, {34, 60}}},    // past the left edge
      {{{90, 95}, {110, 105}}, {{76, 86}, {96, 96}}},  // past the bottom-right corner
  };
  for (const Case& c : cases) EXPECT_EQ(place_inside(c.box, area, 4.0f), c.expected);

  const auto dashes =
      segments_of(dashed_segment({0, 0}, {0, -69}, 3, 3, 1, Rgba{110, 110, 110, 255}));
  ASSERT_EQ(dashes.size(), 12u);
  EXPECT_EQ(dashes.front().a, (Vec2{0, 0}));
  EXPECT_EQ(dashes.front().b, (Vec2{0, -3}));
  EXPECT_EQ(dashes.back().a, (Vec2{0, -66}));
  EXPECT_EQ(dashes.back().b, (Vec2{0, -69}));
}

// A label sits past its line's tip and never covers the arrowhead: in the open 22 points
// past the tip or further for wide labels across the line, and at the map's edge moved
// inside it and aside.
TEST_F(OverlayGeometry, LabelsStayClearOfTheArrowhead) {
  const ScreenRect big{{0, 0}, {2000, 2000}};
  const Vec2 label{80, 18};  // a label box about as wide as "AOR-W  266° W"
  struct Case {
    ScreenRect map;
    Vec2 tip;
    float degrees;
    bool steps_up = false;  // pushed back over the arrowhead, it steps aside upwards
  };
  std::vector<Case> cases;
  for (int a = 0; a < 360; a += 15) cases.push_back({big, {1000, 1000}, float(a)});
  // Tips near each edge, where the label is pushed back inside the map.
  for (float a : {90.0f, 97.0f, 75.0f}) cases.push_back({map_, {map_.max.x - 10, 230}, a, true});
  for (float a : {270.0f, 266.0f}) cases.push_back({map_, {map_.min.x + 10, 230}, a, true});
  cases.push_back({map_, {300, map_.min.y + 6}, 0.0f});
  cases.push_back({map_, {300, map_.max.y - 6}, 180.0f});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.degrees << "° tip " << c.tip.x << "," << c.tip.y);
    const float theta = c.degrees * std::numbers::pi_v<float> / 180.0f;
    const ScreenRect box = direction_label_box(c.map, c.tip, theta, 5.0f, label);
    EXPECT_NEAR(box.max.x - box.min.x, label.x, 1e-3);
    EXPECT_GE(box.min.x, c.map.min.x + 4 - 1e-3);
    EXPECT_LE(box.max.x, c.map.max.x - 4 + 1e-3);
    EXPECT_GE(box.min.y, c.map.min.y + 4 - 1e-3);
    EXPECT_LE(box.max.y, c.map.max.y - 4 + 1e-3);
    if (c.steps_up) {
      EXPECT_LT(box.max.y, c.tip.y);
    }
    // Every point of the arrowhead strokes, widened by half the line, stays outside.
    for (float side : {2.6f, -2.6f}) {
      for (int i = 0; i <= 16; ++i) {
        const float k = static_cast<float>(i);
        const Vec2 p{c.tip.x + k * std::sin(theta + side), c.tip.y - k * std::cos(theta + side)};
        const bool inside = p.x > box.min.x - 2.5f && p.x < box.max.x + 2.5f &&
                            p.y > box.min.y - 2.5f && p.y < box.max.y + 2.5f;
        EXPECT_FALSE(inside) << "arrowhead point " << p.x << "," << p.y;
      }
    }
  }
  // Up and down the label is as high as it is narrow across the line: 22 points past.
  const ScreenRect north = direction_label_box(big, {1000, 1000}, 0.0f, 5.0f, label);
  EXPECT_FLOAT_EQ((north.min.y + north.max.y) / 2, 1000 - 22);
}

TEST_F(OverlayGeometry, NothingAboveTheHorizon) {
  // At 85° north every geostationary satellite is below the horizon.
  const Vec2 antenna{300, 230};
  const auto shapes = map_overlay_shapes(map_, antenna, 85.0, 10.0, 0, fixed_measure);
  EXPECT_TRUE(segments_of(shapes).empty());
  EXPECT_TRUE(polylines_of(shapes).empty());
  const auto circles = circles_of(shapes);
  ASSERT_EQ(circles.size(), 2u);
  EXPECT_EQ(circles[0].radius, 7.0f);
  EXPECT_EQ(circles[0].fill, (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(circles[1].fill, (Rgba{230, 50, 45, 255}));
  EXPECT_EQ(circles[1].centre, antenna);
  const auto boxes = boxes_of(shapes);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rect, (ScreenRect{{108, 356}, {232, 402}}));  // 46 high
  EXPECT_EQ(boxes[0].fill, (Rgba{18, 19, 23, 225}));
  const auto texts = texts_of(shapes);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, "Elevation \u00b7 IOR");
  EXPECT_EQ(texts[0].top_left, (Vec2{116, 362}));
  EXPECT_EQ(texts[1].text, "not visible");
  EXPECT_EQ(texts[1].colour, (Rgba{255, 100, 90, 255}));

  UI_LANGUAGE.store(1);
  const auto german = texts_of(map_overlay_shapes(map_, antenna, 85.0, 10.0, 2, fixed_measure));
  EXPECT_EQ(german[0].text, "H\u00f6henwinkel \u00b7 AOR-W");
  EXPECT_EQ(german[1].text, "nicht sichtbar");
}

TEST_F(OverlayGeometry, SelectedGroupDrawnLastAndStrongest) {
  // Mid-Atlantic: all three groups are above the horizon.
  const double lat = 10.0, lon = -30.0;
  for (std::size_t g = 0; g < 3; ++g) ASSERT_GT(best_satellite(lat, lon, g).elevation, 0.0);
  const Vec2 antenna{300, 230};
  const auto shapes = map_overlay_shapes(map_, antenna, lat, lon, 1, fixed_measure);

  // Direction lines are the segments starting at the antenna: shadow, then line.
  std::vector<Segment> lines;
  for (const auto& s : segments_of(shapes)) {
    if (s.a == antenna) lines.push_back(s);
  }
  ASSERT_EQ(lines.size(), 6u);
  const Rgba expected_colours[] = {{30, 98, 191, 191}, {131, 68, 173, 191}, {255, 150, 30, 255}};
  const float expected_widths[] = {3, 3, 5};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[2 * i].colour, (Rgba{0, 0, 0, 110}));
    EXPECT_EQ(lines[2 * i].width, expected_widths[i] + 2);
    EXPECT_EQ(lines[2 * i + 1].colour, expected_colours[i]);
    EXPECT_EQ(lines[2 * i + 1].width, expected_widths[i]);
    const float dx = lines[2 * i + 1].b.x - antenna.x, dy = lines[2 * i + 1].b.y - antenna.y;
    EXPECT_NEAR(std::hypot(dx, dy), 115.2f, 1e-3);
  }
  // Each line ends in an arrowhead: two strokes of 16 points from its tip, 2.6 rad off the
  // line's direction, one on each side.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Segment& line = lines[2 * i + 1];
    const float length = std::hypot(line.b.x - line.a.x, line.b.y - line.a.y);
    const Vec2 dir{(line.b.x - line.a.x) / length, (line.b.y - line.a.y) / length};
    std::vector<Segment> strokes;
    for (const auto& s : segments_of(shapes)) {
      if (s.a == line.b) strokes.push_back(s);
    }
    ASSERT_EQ(strokes.size(), 2u);
    float sides = 1.0f;
    for (const Segment& stroke : strokes) {
      const Vec2 d{stroke.b.x - stroke.a.x, stroke.b.y - stroke.a.y};
      EXPECT_NEAR(std::hypot(d.x, d.y), 16.0f, 1e-3);
      EXPECT_NEAR(std::acos((d.x * dir.x + d.y * dir.y) / 16.0f), 2.6f, 1e-3);
      EXPECT_EQ(stroke.width, line.width);
      EXPECT_EQ(stroke.colour, line.colour);
      sides *= d.x * dir.y - d.y * dir.x;
    }
    EXPECT_LT(sides, 0.0f);
  }

  // The selected label uses 13 points, the others 12; all white.
  const auto texts = texts_of(shapes);
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0].size, 12.0f);
  EXPECT_EQ(texts[1].size, 12.0f);
  EXPECT_EQ(texts[2].size, 13.0f);
  const LookAngles aor_e = best_satellite(lat, lon, 1);
  EXPECT_EQ(texts[2].text, fmt::format("{}  {:.0f}\u00b0 {}", aor_e.satellite->region,
                                       aor_e.azimuth, compass_point(aor_e.azimuth)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(texts[i].colour, (Rgba{255, 255, 255, 255}));
}

TEST_F(OverlayGeometry, LabelOfASatelliteDueWestRestsInsideTheLeftEdge) {
  // On the equator at 60° W the AOR-W satellite stands due west.
  const LookAngles west = best_satellite(0.0, -60.0, 2);
  ASSERT_NEAR(west.azimuth, 270.0, 1e-6);
  const Vec2 antenna{map_.min.x + 20, 230};
  const auto shapes = map_overlay_shapes(map_, antenna, 0.0, -60.0, 2, fixed_measure);
  const auto boxes = boxes_of(shapes);
  // The label box of group 2 comes right before its text; the last box is the gauge.
  ASSERT_GE(boxes.size(), 2u);
  const Box& label = boxes[boxes.size() - 2];
  EXPECT_FLOAT_EQ(label.rect.min.x, map_.min.x + 4);
  EXPECT_EQ(label.fill, GROUP_COLOURS[2]);
  // The line itself runs out of the map; the painter clips it.
  bool line_leaves_map = false;
  for (const auto& s : segments_of(shapes)) {
    if (s.a == antenna && s.colour == GROUP_COLOURS[2]) line_leaves_map = s.b.x < map_.min.x;
  }
  EXPECT_TRUE(line_leaves_map);
}

TEST_F(OverlayGeometry, ElevationGauge) {
  // Right under the IOR satellite it stands at the zenith.
  const auto shapes = map_overlay_shapes(map_, {300, 230}, 0.0, 25.0, 0, fixed_measure);
  const float x0 = 108, yb = 402, y0 = yb - 136;
  const Vec2 origin{x0 + 14, y0 + 100};
  const auto boxes = boxes_of(shapes);
  EXPECT_EQ(boxes.back().rect, (ScreenRect{{x0, y0}, {x0 + 124, yb}}));
  EXPECT_EQ(boxes.back().rounding, 8.0f);

  std::vector<Segment> gauge;
  for (const auto& s : segments_of(shapes)) {
    if (s.a.x >= x0 && s.a.x <= x0 + 124 && s.a.y >= y0 && s.a.y <= yb) gauge.push_back(s);
  }
  // Horizon, 12 dashes, ray and two arrowhead strokes.
  ASSERT_EQ(gauge.size(), 16u);
  EXPECT_EQ(gauge[0].b, (Vec2{origin.x + 92, origin.y}));
  EXPECT_EQ(gauge[0].width, 1.5f);
  const Segment& ray = gauge[13];
  EXPECT_EQ(ray.width, 3.0f);
  EXPECT_NEAR(ray.b.x, origin.x, 1e-3);
  EXPECT_NEAR(ray.b.y, origin.y - 92, 1e-3);
  EXPECT_EQ(gauge[14].a, ray.b);

  const auto arcs = polylines_of(shapes);
  ASSERT_EQ(arcs.size(), 1u);
  ASSERT_EQ(arcs[0].points.size(), 25u);
  EXPECT_NEAR(arcs[0].points.front().x, origin.x + 41.4f, 1e-3);
  EXPECT_NEAR(arcs[0].points.back().x, origin.x, 1e-3);  // a quarter circle
  EXPECT_NEAR(arcs[0].points.back().y, origin.y - 41.4f, 1e-3);

  const auto texts = texts_of(shapes);
  EXPECT_EQ(texts.back().text, "90.0\u00b0");
  EXPECT_EQ(texts.back().size, 20.0f);
  EXPECT_EQ(texts.back().top_left, (Vec2{x0 + 8, yb - 6 - 20}));
}

}  // namespace
}  // namespace tarnvik
