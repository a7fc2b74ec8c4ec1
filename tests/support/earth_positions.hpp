#pragma once

#include <cmath>
#include <vector>

namespace tarnvik::test {

// A position and whether it is on the earth.
struct EarthPosition {
  double lat, lon;
  bool on_earth;
};

// Positions at each bound of latitude and longitude and just past it, and far off.
inline std::vector<EarthPosition> positions_at_the_bounds() {
  const double past_90 = std::nextafter(90.0, 100.0);
  const double past_180 = std::nextafter(180.0, 200.0);
  return {
      {90.0, 180.0, true},     {-90.0, -180.0, true},  {-0.0, -0.0, true},
      {past_90, 0.0, false},   {-past_90, 0.0, false}, {0.0, past_180, false},
      {0.0, -past_180, false}, {91.0, -0.0, false},    {91.0, 181.0, false},
      {1e308, -1e308, false},  {53.55, 1e20, false},   {-1e20, 9.99, false},
  };
}

}  // namespace tarnvik::test
