/*
 * Turns levels and spectrum values into screen positions for the painted meter: the gauge's centre
 * and radius from its area, a level's angle and point on the dial, evenly stepped arc points, and
 * the spectrum curve scaled into its plot rectangle. Each function is pure; gauge_arc_points
 * builds on gauge_point, which builds on gauge_angle.
 */
#include "app/meter_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarnvik {

namespace {

constexpr float SPECTRUM_FLOOR_DB = -3.0f;
constexpr float SPECTRUM_SPAN_DB = 25.0f;

}  // namespace

GaugeGeometry gauge_geometry(ImVec2 min, ImVec2 max) {
  const float w = max.x - min.x;
  const float h = max.y - min.y;
  // The centre sits 64% down the area, leaving the dial's open lower part below it, and the radius
  // keeps 8 points clear; a 470×230 area gives radius min(235, 138) − 8 = 130.
  return {ImVec2((min.x + max.x) / 2.0f, min.y + 0.64f * h), std::min(0.5f * w, 0.6f * h) - 8.0f};
}

float gauge_angle(float level_db) {
  const float v = std::isnan(level_db) ? 0.0f : std::clamp(level_db, 0.0f, GAUGE_MAX_DB);
  // 0 dB gives 150° (lower left, y downwards), 10 dB gives 270° (straight up) and 20 dB gives
  // 390°, which is 30° at the lower right.
  return 150.0f + v / GAUGE_MAX_DB * 240.0f;
}

ImVec2 gauge_point(ImVec2 centre, float distance, float level_db) {
  const float a = gauge_angle(level_db) * std::numbers::pi_v<float> / 180.0f;
  return ImVec2(centre.x + distance * std::cos(a), centre.y + distance * std::sin(a));
}

std::array<ImVec2, GAUGE_ARC_POINTS> gauge_arc_points(float from_db, float to_db, ImVec2 centre,
                                                      float radius) {
  std::array<ImVec2, GAUGE_ARC_POINTS> points;
  // 41 points make 40 equal steps; from 0 to 20 dB each step is 0.5 dB.
  const float step = (to_db - from_db) / static_cast<float>(GAUGE_ARC_POINTS - 1);
  for (int i = 0; i < GAUGE_ARC_POINTS; ++i) {
    points[i] = gauge_point(centre, radius, from_db + static_cast<float>(i) * step);
  }
  return points;
}

std::vector<ImVec2> spectrum_points(std::span<const float> values, ImVec2 min, ImVec2 max) {
  std::vector<ImVec2> points;
  if (values.size() < 2) return points;
  const float w = max.x - min.x;
  const float h = max.y - min.y;
  const float last = static_cast<float>(values.size() - 1);
  points.reserve(values.size());
  for (std::size_t k = 0; k < values.size(); ++k) {
    const float v = std::isnan(values[k]) ? SPECTRUM_FLOOR_DB
                                          : std::clamp(values[k], SPECTRUM_FLOOR_DB,
                                                       SPECTRUM_FLOOR_DB + SPECTRUM_SPAN_DB);
    points.emplace_back(min.x + static_cast<float>(k) / last * w,
                        max.y - (v - SPECTRUM_FLOOR_DB) / SPECTRUM_SPAN_DB * h);
  }
  return points;
}

}  // namespace tarnvik
