/*
 * Web-Mercator arithmetic for the map. It converts between latitude and longitude and world pixels
 * at a zoom level, wraps longitude, lists the 256-point tiles a view covers and turns wheel or
 * pinch input into zoom steps. The view projects its centre with latlon_to_pixel, moves it in
 * pixels and brings it back with pixel_to_latlon and wrap_longitude. It then passes the view
 * rectangle to visible_tiles.
 */
#include "app/map_projection.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarnvik {

double world_size(std::uint8_t z) {
  // 256 × 2^z, e.g. 2048 at zoom 3.
  return 256.0 * std::ldexp(1.0, z);
}

WorldPixel latlon_to_pixel(double lat, double lon, std::uint8_t z) {
  const double n = world_size(z);
  // The clamp keeps tan and 1/cos finite. Example: lat 0 and lon 0 at zoom 0 give (128, 128), the
  // middle of the 256-point world.
  const double phi = std::clamp(lat, -85.0, 85.0) * std::numbers::pi / 180.0;
  return {(lon + 180.0) / 360.0 * n,
          (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / std::numbers::pi) / 2.0 * n};
}

LatLon pixel_to_latlon(double x, double y, std::uint8_t z) {
  const double n = world_size(z);
  // Inverse of the projection: y = n/2 gives sinh(0) = 0, so latitude 0.
  const double lat =
      std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * y / n))) * 180.0 / std::numbers::pi;
  return {lat, x / n * 360.0 - 180.0};
}

double wrap_longitude(double lon) {
  // In range it stays exactly as it is (the sums below would round it).
  if (!std::isfinite(lon) || (lon >= -180.0 && lon < 180.0)) return lon;
  // Example: 190 gives fmod(370, 360) = 10, so −170. −190 gives −10, turned into 350, so 170.
  double turned = std::fmod(lon + 180.0, 360.0);  // exact
  if (turned < 0.0) turned += 360.0;
  if (turned >= 360.0) turned = 0.0;  // a tiny negative remainder rounded up
  return turned - 180.0;
}

std::vector<VisibleTile> visible_tiles(double left, double top, double w, double h,
                                       std::uint8_t z) {
  std::vector<VisibleTile> tiles;
  if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(w) || !std::isfinite(h))
    return tiles;
  // Beyond 2^62 pixels no zoom level has tiles; also keeps the integer conversions defined.
  constexpr double LIMIT = 4.0e18;
  if (std::fabs(left) > LIMIT || std::fabs(top) > LIMIT || std::fabs(left + w) > LIMIT ||
      std::fabs(top + h) > LIMIT)
    return tiles;
  if (z > 30) return tiles;  // no tile server goes that deep
  // z is at most 30 here, so the shift stays well inside 64 bits.
  const std::int64_t tiles_per_side = std::int64_t{1} << z;
  const auto x0 = static_cast<std::int64_t>(std::floor(left / 256.0));
  const auto x1 = static_cast<std::int64_t>(std::floor((left + w) / 256.0));
  // Rows are clamped to the world. Columns are not, so the view may run past either edge and
  // repeat the world.
  const auto y0 = std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(top / 256.0)), 0);
  const auto y1 = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor((top + h) / 256.0)),
                                         tiles_per_side - 1);
  for (std::int64_t ty = y0; ty <= y1; ++ty) {
    for (std::int64_t tx = x0; tx <= x1; ++tx) {
      // A remainder that is never negative. Example: tx = −1 with 8 tiles per side gives column 7.
      const std::int64_t col = ((tx % tiles_per_side) + tiles_per_side) % tiles_per_side;
      // Offsets use the unwrapped tx, so repeated copies of a column land side by side.
      tiles.push_back({TileKey{z, static_cast<std::uint32_t>(col), static_cast<std::uint32_t>(ty)},
                       static_cast<double>(tx) * 256.0 - left,
                       static_cast<double>(ty) * 256.0 - top});
    }
  }
  return tiles;
}

ZoomInput zoom_by_input(std::uint8_t zoom, float accum, float scroll, float factor) {
  // ln(1) = 0 adds nothing. A pinch factor of 1.37 adds about 50.4 points, just one level.
  accum = accum + scroll + 160.0f * std::log(factor);
  // A NaN from odd input would otherwise stick for the rest of the run.
  if (std::isnan(accum)) accum = 0.0f;
  // Any excess beyond one level is dropped with the reset, so one frame changes the zoom by one
  // level at most.
  if (std::fabs(accum) >= SCROLL_POINTS_PER_LINE) {
    zoom = accum > 0.0f ? zoom_in(zoom) : zoom_out(zoom);
    accum = 0.0f;
  }
  return {zoom, accum};
}

std::uint8_t zoom_in(std::uint8_t zoom) {
  // The sum is taken as int, so 19 + 1 clamps to 19 and 3 − 1 clamps to 3.
  return static_cast<std::uint8_t>(std::clamp<int>(zoom + 1, MIN_MAP_ZOOM, MAX_MAP_ZOOM));
}

std::uint8_t zoom_out(std::uint8_t zoom) {
  return static_cast<std::uint8_t>(std::clamp<int>(zoom - 1, MIN_MAP_ZOOM, MAX_MAP_ZOOM));
}

}  // namespace tarnvik
