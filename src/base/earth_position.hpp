#pragma once

namespace tarnvik {

// Whether latitude `lat` and longitude `lon` (degrees) name a point on the earth: -90..90 and
// -180..180, bounds included. Not a number, an infinity or anything beyond is no position,
// wherever it comes from (a typed field, the settings file, a service's answer).
constexpr bool on_earth(double lat, double lon) {
  return lat >= -90.0 && lat <= 90.0 && lon >= -180.0 && lon <= 180.0;
}

}  // namespace tarnvik
