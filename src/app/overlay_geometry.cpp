/*
 * Builds the map overlay as a list of shapes in screen coordinates for a separate painter to draw
 * in order. For each satellite group it adds an arrow from the antenna along the best satellite's
 * azimuth with a region and compass label, then the antenna marker, then an elevation gauge box
 * for the selected group. The selected group's arrow comes last so it lies on top. Text sizes come
 * from the caller's measure callback, and labels are moved to stay inside the map and clear of
 * their arrowheads.
 */
#include "app/overlay_geometry.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "app/channel_panel_logic.hpp"
#include "base/language.hpp"
#include "base/number_text.hpp"
#include "sat/compass.hpp"
#include "sat/look_angles.hpp"

namespace tarnvik {

namespace {

constexpr Rgba WHITE{255, 255, 255, 255};
constexpr Rgba SHADOW{0, 0, 0, 110};
constexpr Rgba MARKER_RED{230, 50, 45, 255};
constexpr Rgba BOX_FILL{18, 19, 23, 225};
constexpr Rgba TITLE_GREY{190, 190, 190, 255};
constexpr Rgba HORIZON_GREY{200, 200, 200, 255};
constexpr Rgba ZENITH_GREY{110, 110, 110, 255};
constexpr Rgba NOT_VISIBLE_RED{255, 100, 90, 255};

constexpr float ARROW_LENGTH = 16.0f;
// Radians between the line's direction and each wing: about 149°, so the wings point back along
// the line at about 31° to it.
constexpr float ARROW_ANGLE = 2.6f;
constexpr float LABEL_CLEARANCE = 8.0f;  // between the tip and the label box
constexpr float GAUGE_LENGTH = 92.0f;
constexpr float GAUGE_ARROW_LENGTH = 9.0f;
// About 158°, so the gauge arrow's wings sit about 22° off the line.
constexpr float GAUGE_ARROW_ANGLE = 2.75f;

Vec2 operator+(Vec2 a, Vec2 b) {
  return {a.x + b.x, a.y + b.y};
}
Vec2 operator*(float k, Vec2 v) {
  return {k * v.x, k * v.y};
}

// A compass bearing on the screen: clockwise from north (up).
Vec2 bearing(float theta) {
  // Bearing in radians with y downwards: 0 gives (0, −1), up; π/2 gives (1, 0), right.
  return {std::sin(theta), -std::cos(theta)};
}
// A mathematical angle on the screen: counter-clockwise from the right.
Vec2 angle(float alpha) {
  // The negated y turns counter-clockwise angles into screen coordinates: 0 points right, π/2
  // points up.
  return {std::cos(alpha), -std::sin(alpha)};
}

float radians(double degrees) {
  return static_cast<float>(degrees * std::numbers::pi / 180.0);
}

std::size_t clamp_group(std::size_t g) {
  // An index past the end is clamped to the last group colour.
  return std::min<std::size_t>(g, GROUP_COLOURS.size() - 1);
}

void direction_line(std::vector<OverlayShape>& out, ScreenRect map, Vec2 antenna, float length,
                    double lat, double lon, std::size_t group, bool selected,
                    const TextMeasure& measure) {
  const LookAngles best = best_satellite(lat, lon, group);
  // Written with ! so a NaN elevation also skips the arrow; a satellite at or below the horizon
  // gets none.
  if (!(best.elevation > 0.0)) return;
  const float width = selected ? 5.0f : 3.0f;
  // The selected arrow is wider and at full colour; the others are scaled by 0.75.
  const Rgba colour = scale_colour(GROUP_COLOURS[group], selected ? 1.0f : 0.75f);
  const float theta = radians(best.azimuth);
  const Vec2 tip = antenna + length * bearing(theta);
  // A shadow two points wider goes first, under the coloured line.
  out.push_back(OverlayShape::segment(antenna, tip, width + 2.0f, SHADOW));
  out.push_back(OverlayShape::segment(antenna, tip, width, colour));
  // Wings leave the tip at theta ± ARROW_ANGLE, pointing back along the line.
  out.push_back(
      OverlayShape::segment(tip, tip + ARROW_LENGTH * bearing(theta + ARROW_ANGLE), width, colour));
  out.push_back(
      OverlayShape::segment(tip, tip + ARROW_LENGTH * bearing(theta - ARROW_ANGLE), width, colour));

  const float font = selected ? 13.0f : 12.0f;
  std::string text = fmt::format("{}  {:.0f}\u00b0 {}", best.satellite->region,
                                 round_half_away(best.azimuth), compass_point(best.azimuth));
  const ScreenRect box =
      direction_label_box(map, tip, theta, width, measure(text, font) + Vec2{10.0f, 5.0f});
  out.push_back(OverlayShape::box(box, 5.0f, colour));
  out.push_back(OverlayShape::label(box.min + Vec2{5.0f, 2.5f}, font, WHITE, std::move(text)));
}

void elevation_box(std::vector<OverlayShape>& out, ScreenRect map, double lat, double lon,
                   std::size_t group, const TextMeasure& measure) {
  const LookAngles best = best_satellite(lat, lon, group);
  const double e = best.elevation;
  const Rgba colour = GROUP_COLOURS[group];
  const bool visible = e > 0.0;
  // A visible satellite gets the 136-point box with the gauge; otherwise a 46-point box holds the
  // title and "not visible".
  const float height = visible ? 136.0f : 46.0f;
  const float x0 = map.min.x + 8.0f;
  // The box is anchored at the map's lower left with an 8-point margin and grows upwards.
  const float yb = map.max.y - 8.0f;
  const float y0 = yb - height;
  out.push_back(OverlayShape::box({{x0, y0}, {x0 + 124.0f, yb}}, 8.0f, BOX_FILL));
  out.push_back(OverlayShape::label(
      {x0 + 8.0f, y0 + 6.0f}, 10.5f, TITLE_GREY,
      fmt::format("{} \u00b7 {}", tr("H\u00f6henwinkel", "Elevation", "\u00c9l\u00e9vation"),
                  best.satellite->region)));
  if (!visible) {
    out.push_back(
        OverlayShape::label({x0 + 8.0f, y0 + 24.0f}, 13.0f, NOT_VISIBLE_RED,
                            std::string(tr("nicht sichtbar", "not visible", "non visible"))));
    return;
  }
  const Vec2 origin{x0 + 14.0f, y0 + 100.0f};
  const float er = radians(e);
  out.push_back(
      OverlayShape::segment(origin, origin + Vec2{GAUGE_LENGTH, 0.0f}, 1.5f, HORIZON_GREY));
  // A dashed vertical to 75% of the gauge length marks the zenith.
  for (OverlayShape& dash : dashed_segment(origin, origin + Vec2{0.0f, -0.75f * GAUGE_LENGTH}, 3.0f,
                                           3.0f, 1.0f, ZENITH_GREY))
    out.push_back(std::move(dash));
  std::vector<Vec2> arc;
  // 25 points from 0 to the elevation trace the angle's arc at 45% of the gauge length.
  for (int i = 0; i <= 24; ++i)
    arc.push_back(origin + 0.45f * GAUGE_LENGTH * angle(er * static_cast<float>(i) / 24.0f));
  out.push_back(OverlayShape::polyline(std::move(arc), 1.5f, colour));
  // At 30° elevation the tip lies 79.7 points right of and 46 above the origin.
  const Vec2 tip = origin + GAUGE_LENGTH * angle(er);
  out.push_back(OverlayShape::segment(origin, tip, 3.0f, colour));
  out.push_back(OverlayShape::segment(tip, tip + GAUGE_ARROW_LENGTH * angle(er + GAUGE_ARROW_ANGLE),
                                      3.0f, colour));
  out.push_back(OverlayShape::segment(tip, tip + GAUGE_ARROW_LENGTH * angle(er - GAUGE_ARROW_ANGLE),
                                      3.0f, colour));
  std::string value = fmt::format("{:.1f}\u00b0", round_half_away(e, 1));
  // The value is measured so its bottom sits 6 points above the box's bottom.
  const float value_height = measure(value, 20.0f).y;
  out.push_back(
      OverlayShape::label({x0 + 8.0f, yb - 6.0f - value_height}, 20.0f, WHITE, std::move(value)));
}

}  // namespace

OverlayShape OverlayShape::segment(Vec2 a, Vec2 b, float width, Rgba colour) {
  // Each factory fills points, a size (width, radius, rounding or font size), colour and text;
  // only labels carry text.
  return {Kind::Segment, {a, b}, width, colour, {}};
}
OverlayShape OverlayShape::polyline(std::vector<Vec2> points, float width, Rgba colour) {
  return {Kind::Polyline, std::move(points), width, colour, {}};
}
OverlayShape OverlayShape::circle(Vec2 centre, float radius, Rgba fill) {
  return {Kind::Circle, {centre}, radius, fill, {}};
}
OverlayShape OverlayShape::box(ScreenRect rect, float rounding, Rgba fill) {
  // A box keeps its two corners as points and its rounding as size.
  return {Kind::Box, {rect.min, rect.max}, rounding, fill, {}};
}
OverlayShape OverlayShape::label(Vec2 top_left, float font_size, Rgba colour, std::string text) {
  return {Kind::Text, {top_left}, font_size, colour, std::move(text)};
}

float direction_line_length(float w, float h) {
  // About a third of the map's shorter side, kept within 70..170 points: 400×300 gives 96, 150
  // wide gives 70, 800×600 gives 170.
  return std::min(std::max(std::min(w, h) * 0.32f, 70.0f), 170.0f);
}

std::array<std::size_t, 3> group_draw_order(std::size_t selected) {
  // The selected group goes last so it is painted over the others; for any index above 1 the
  // natural order already ends with group 2.
  switch (selected) {
    case 0:
      return {1, 2, 0};
    case 1:
      return {0, 2, 1};
    default:
      return {0, 1, 2};
  }
}

ScreenRect place_inside(ScreenRect box, ScreenRect area, float margin) {
  // The shift that brings the span within area_lo + margin .. area_hi − margin: positive when it
  // pokes out low, negative when out high, both summed when it overflows on both sides.
  auto shift = [margin](float lo, float hi, float area_lo, float area_hi) {
    return std::max(area_lo + margin - lo, 0.0f) - std::max(hi - (area_hi - margin), 0.0f);
  };
  const float dx = shift(box.min.x, box.max.x, area.min.x, area.max.x);
  const float dy = shift(box.min.y, box.max.y, area.min.y, area.max.y);
  return {{box.min.x + dx, box.min.y + dy}, {box.max.x + dx, box.max.y + dy}};
}

ScreenRect direction_label_box(ScreenRect map, Vec2 tip, float theta, float line_width, Vec2 size) {
  const Vec2 u = bearing(theta);
  const Vec2 half{size.x / 2, size.y / 2};
  // Past the tip by 22 points, or by more where the box reaches further along the line
  // (east and west labels are wider than high): the arrowhead lies behind the tip.
  const float reach = std::abs(u.x) * half.x + std::abs(u.y) * half.y;
  // A 60×20 box due east reaches 30 along the line, so its centre lies 38 past the tip; due north
  // it reaches 10, and the 22-point minimum applies.
  const Vec2 centre = tip + std::max(22.0f, reach + LABEL_CLEARANCE) * u;
  ScreenRect box = place_inside(
      {{centre.x - half.x, centre.y - half.y}, {centre.x + half.x, centre.y + half.y}}, map, 4.0f);

  // Pushed back over the arrowhead at the map's edge: step aside, upwards where the line
  // allows, until the box clears the arrowhead.
  const Vec2 wing_a = tip + ARROW_LENGTH * bearing(theta + ARROW_ANGLE);
  const Vec2 wing_b = tip + ARROW_LENGTH * bearing(theta - ARROW_ANGLE);
  // The arrowhead's bounds grow by half the line width plus half the clearance.
  const float pad = line_width / 2 + LABEL_CLEARANCE / 2;
  const ScreenRect arrow{
      {std::min({tip.x, wing_a.x, wing_b.x}) - pad, std::min({tip.y, wing_a.y, wing_b.y}) - pad},
      {std::max({tip.x, wing_a.x, wing_b.x}) + pad, std::max({tip.y, wing_a.y, wing_b.y}) + pad}};
  // Strict comparisons, so boxes that only touch do not overlap.
  auto overlaps = [&arrow](const ScreenRect& b) {
    return b.min.x < arrow.max.x && b.max.x > arrow.min.x && b.min.y < arrow.max.y &&
           b.max.y > arrow.min.y;
  };
  if (!overlaps(box)) return box;
  // Perpendicular to the line, flipped to point upwards on screen, or to the right when the line
  // is vertical.
  Vec2 side{u.y, -u.x};
  if (side.y > 0.0f || (side.y == 0.0f && side.x < 0.0f)) side = {-side.x, -side.y};
  // The shortest step along `side` that separates the boxes on one axis.
  float step = std::numeric_limits<float>::infinity();
  if (side.x > 0.0f) step = std::min(step, (arrow.max.x - box.min.x) / side.x);
  if (side.x < 0.0f) step = std::min(step, (arrow.min.x - box.max.x) / side.x);
  if (side.y > 0.0f) step = std::min(step, (arrow.max.y - box.min.y) / side.y);
  if (side.y < 0.0f) step = std::min(step, (arrow.min.y - box.max.y) / side.y);
  // With no usable component, as for a NaN bearing, the box stays where place_inside put it.
  if (!std::isfinite(step)) return box;
  const ScreenRect moved{box.min + step * side, box.max + step * side};
  // The moved box is kept inside the map once more.
  return place_inside(moved, map, 4.0f);
}

std::vector<OverlayShape> dashed_segment(Vec2 a, Vec2 b, float dash, float gap, float width,
                                         Rgba colour) {
  std::vector<OverlayShape> out;
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float length = std::sqrt(dx * dx + dy * dy);
  // Zero or NaN length, a non-positive dash or a negative gap give no dashes.
  if (!(length > 0.0f) || !(dash > 0.0f) || !(gap >= 0.0f)) return out;
  const Vec2 unit{dx / length, dy / length};
  const float period = dash + gap;
  // Length 69 with 3 + 3 gives ceil(11.5) = 12 dashes; the last starts at 66 and ends at 69.
  const double count = std::ceil(static_cast<double>(length) / period);
  if (count > 100000.0) return out;  // a dash pattern nobody could see
  for (int i = 0; i < static_cast<int>(count); ++i) {
    const float s = static_cast<float>(i) * period;
    const float e = std::min(s + dash, length);
    out.push_back(OverlayShape::segment(a + s * unit, a + e * unit, width, colour));
  }
  return out;
}

std::vector<OverlayShape> map_overlay_shapes(ScreenRect map, Vec2 antenna, double lat, double lon,
                                             std::size_t selected, const TextMeasure& measure) {
  std::vector<OverlayShape> out;
  // A selection past the last group is clamped before use.
  selected = clamp_group(selected);
  const float length = direction_line_length(map.max.x - map.min.x, map.max.y - map.min.y);
  for (std::size_t g : group_draw_order(selected))
    direction_line(out, map, antenna, length, lat, lon, g, g == selected, measure);
  // A white disc under a smaller red one gives the antenna marker a 2-point ring.
  out.push_back(OverlayShape::circle(antenna, 7.0f, WHITE));
  out.push_back(OverlayShape::circle(antenna, 5.0f, MARKER_RED));
  elevation_box(out, map, lat, lon, selected, measure);
  return out;
}

}  // namespace tarnvik
