#pragma once

#include <compare>
#include <cstddef>

#include "sat/channel_groups.hpp"

namespace tarnvik {

// Where a satellite stands as seen from a place on the ground.
struct LookAngles {
  const Satellite* satellite;  // an entry of CHANNEL_GROUPS
  double azimuth;              // degrees from true north, clockwise, 0..360
  double elevation;            // degrees above the horizon, negative below it
};

// Earth's equatorial radius over the geostationary orbit radius (6378.137 / 42164 km).
inline constexpr double EARTH_GEO_RATIO = 0.15126973247319989;

// Look angles for a spherical Earth and an ideal geostationary orbit; no refraction.
// Latitude and longitude in degrees, south and west negative.
LookAngles look_angles(double lat, double lon, const Satellite& satellite);

// Orders by elevation under IEEE 754 totalOrder, so every pair is ordered (-0 < +0,
// NaNs at the ends by their sign).
std::strong_ordering by_elevation(const LookAngles& a, const LookAngles& b);

// The group's highest satellite; on a tie the later one in table order. group is 0..2.
LookAngles best_satellite(double lat, double lon, std::size_t group);

// The group whose best satellite stands highest, ties going to the later group. No
// visibility test: below the horizon the highest still wins.
std::size_t recommended_group(double lat, double lon);

}  // namespace tarnvik
