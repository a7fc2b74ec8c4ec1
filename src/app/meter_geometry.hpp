#pragma once

#include <imgui.h>

#include <array>
#include <span>
#include <vector>

namespace tarnvik {

// The gauge spans 0..20 dB over 240 degrees, clockwise from the lower left.
inline constexpr float GAUGE_MAX_DB = 20.0f;
inline constexpr int GAUGE_ARC_POINTS = 41;

struct GaugeGeometry {
  ImVec2 centre;
  float radius = 0.0f;
};

// Centre and radius of the gauge painted into the area from `min` to `max`.
GaugeGeometry gauge_geometry(ImVec2 min, ImVec2 max);

// Screen angle in degrees (y downwards) of a level; levels are clamped to 0..20 dB and
// a level that is not a number rests at 0 dB.
float gauge_angle(float level_db);

// The point `distance` from the centre in the direction of a level.
ImVec2 gauge_point(ImVec2 centre, float distance, float level_db);

// The points of one arc of the scale, evenly spaced in level from `from_db` to `to_db`.
std::array<ImVec2, GAUGE_ARC_POINTS> gauge_arc_points(float from_db, float to_db, ImVec2 centre,
                                                      float radius);

// The spectrum curve in the plot rectangle: values evenly spread from the left to the
// right edge, −3 dB (or less) on the bottom edge and 22 dB (or more) on the top edge.
// Fewer than two values give no curve; a value that is not a number lies on the bottom.
std::vector<ImVec2> spectrum_points(std::span<const float> values, ImVec2 min, ImVec2 max);

}  // namespace tarnvik
