/*
 * Works out where each satellite of CHANNEL_GROUPS stands from a ground position and picks the
 * highest one per group and overall. look_angles gives the angles of one satellite. best_satellite
 * runs it over one group and keeps the highest by by_elevation. recommended_group weighs group 0
 * against group 1, then the winner against group 2. Groups 0 and 2 hold one satellite each, so
 * front() is their best.
 */
#include "sat/look_angles.hpp"

#include <algorithm>
#include <cmath>

namespace tarnvik {

namespace {
constexpr double DEG_TO_RAD = 0.017453292519943295;
constexpr double RAD_TO_DEG = 57.29577951308232;
}  // namespace

LookAngles look_angles(double lat, double lon, const Satellite& satellite) {
  const double phi = lat * DEG_TO_RAD;
  // Not folded into +-180 degrees: the trigonometric functions take any angle.
  const double delta = (satellite.lon - lon) * DEG_TO_RAD;
  // c is the cosine of the ground angle to the point under the satellite; at lat 0, lon 25 for
  // Alphasat c = 1, the root is 0, and the elevation is 90.
  const double c = std::cos(phi) * std::cos(delta);
  const double elevation =
      std::atan2(c - EARTH_GEO_RATIO, std::sqrt(std::max(1.0 - c * c, 0.0))) * RAD_TO_DEG;
  // atan2 gives -180..180; negative results are shifted into 0..360.
  double azimuth = std::atan2(std::sin(delta), -std::sin(phi) * std::cos(delta)) * RAD_TO_DEG;
  if (azimuth < 0.0) azimuth += 360.0;
  return {&satellite, azimuth, elevation};
}

std::strong_ordering by_elevation(const LookAngles& a, const LookAngles& b) {
  return std::strong_order(a.elevation, b.elevation);
}

LookAngles best_satellite(double lat, double lon, std::size_t group) {
  const auto satellites = CHANNEL_GROUPS[group].satellites;
  LookAngles best = look_angles(lat, lon, satellites.front());
  for (const Satellite& satellite : satellites.subspan(1)) {
    const LookAngles candidate = look_angles(lat, lon, satellite);
    // <= lets an equal elevation replace best, so a tie goes to the later satellite.
    if (by_elevation(best, candidate) <= 0) best = candidate;
  }
  return best;
}

std::size_t recommended_group(double lat, double lon) {
  const LookAngles e0 = look_angles(lat, lon, CHANNEL_GROUPS[0].satellites.front());
  const LookAngles e1 = best_satellite(lat, lon, 1);
  const std::size_t candidate = by_elevation(e0, e1) <= 0 ? 1 : 0;
  const LookAngles ec = best_satellite(lat, lon, candidate);
  const LookAngles e2 = look_angles(lat, lon, CHANNEL_GROUPS[2].satellites.front());
  return by_elevation(ec, e2) > 0 ? candidate : 2;
}

}  // namespace tarnvik
