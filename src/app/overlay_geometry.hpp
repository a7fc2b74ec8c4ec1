#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sat/group_colours.hpp"

namespace tarnvik {

// Screen points, x to the right and y downwards.
struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
  bool operator==(const Vec2&) const = default;
};

struct ScreenRect {
  Vec2 min;
  Vec2 max;
  bool operator==(const ScreenRect&) const = default;
};

// One thing the map overlays draw. Colours are premultiplied.
struct OverlayShape {
  enum class Kind { Segment, Polyline, Circle, Box, Text };
  Kind kind = Kind::Segment;
  // Segment: its two ends; Polyline: every point (open, not filled); Circle: the centre;
  // Box: the min and max corners; Text: the top-left corner.
  std::vector<Vec2> points;
  // Line width, circle radius, box corner radius or font size in points.
  float size = 0.0f;
  Rgba colour{0, 0, 0, 0};  // line, fill or text colour
  std::string text;

  static OverlayShape segment(Vec2 a, Vec2 b, float width, Rgba colour);
  static OverlayShape polyline(std::vector<Vec2> points, float width, Rgba colour);
  static OverlayShape circle(Vec2 centre, float radius, Rgba fill);
  static OverlayShape box(ScreenRect rect, float rounding, Rgba fill);
  static OverlayShape label(Vec2 top_left, float font_size, Rgba colour, std::string text);
};

// Size of `text` laid out without wrapping in the proportional font at `size` points.
using TextMeasure = std::function<Vec2(std::string_view text, float size)>;

// Length of the direction lines for a map of w × h points.
float direction_line_length(float w, float h);

// The groups in drawing order: the selected one last, so it lies on top.
std::array<std::size_t, 3> group_draw_order(std::size_t selected);

// `box` moved inside `area` shrunk by `margin` on every side, per axis.
ScreenRect place_inside(ScreenRect box, ScreenRect area, float margin);

// The box of a direction line's label of `size`, for a line of `line_width` ending at
// `tip` on bearing `theta` (radians): beyond the tip and clear of the arrowhead, inside
// `map` with a margin of 4.
ScreenRect direction_label_box(ScreenRect map, Vec2 tip, float theta, float line_width, Vec2 size);

// The dashes of a dashed line from `a` to `b`, starting with a dash at `a`; the last dash
// is cut at `b`.
std::vector<OverlayShape> dashed_segment(Vec2 a, Vec2 b, float dash, float gap, float width,
                                         Rgba colour);

// Everything the map draws over its tiles for an antenna at (lat, lon) shown at screen
// point `antenna` on the map rectangle `map`, with `selected` the chosen channel group:
// direction lines with arrowheads and labels, the antenna marker and the elevation box.
// Texts follow the current interface language.
std::vector<OverlayShape> map_overlay_shapes(ScreenRect map, Vec2 antenna, double lat, double lon,
                                             std::size_t selected, const TextMeasure& measure);

}  // namespace tarnvik
