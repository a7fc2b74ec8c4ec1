#pragma once

#include <cstdint>
#include <vector>

#include "app/meter_app.hpp"
#include "tiles/tile_key.hpp"

namespace tarnvik {

// Web-Mercator world pixels at one zoom level: x eastward from longitude −180, y southward
// from the top edge of a square of 256 × 2^z pixels.
struct WorldPixel {
  double x = 0.0;
  double y = 0.0;
};

inline constexpr std::uint8_t MIN_MAP_ZOOM = 3;
inline constexpr std::uint8_t MAX_MAP_ZOOM = 19;

// Side of the world square in pixels at zoom z.
double world_size(std::uint8_t z);

// Latitude is clamped to ±85 first; longitude is not wrapped.
WorldPixel latlon_to_pixel(double lat, double lon, std::uint8_t z);
// Neither wrapped nor clamped.
LatLon pixel_to_latlon(double x, double y, std::uint8_t z);

// `lon` turned by whole turns into −180 ≤ lon < 180; a value that is not finite stays.
double wrap_longitude(double lon);

// One tile in view: its key (column wrapped so the world repeats sideways) and where its
// top-left corner lies relative to the map's top-left corner, in points.
struct VisibleTile {
  TileKey key;
  double x = 0.0;
  double y = 0.0;
};

// The tiles covering a w × h view whose top-left corner is the world pixel (left, top),
// rows outermost, each ascending. Rows outside the world are left out. Nothing for a
// view that is not finite.
std::vector<VisibleTile> visible_tiles(double left, double top, double w, double h, std::uint8_t z);

// Zoom level and partial wheel input after one frame of input while the pointer is over
// the map: `scroll` in points (positive upwards), `factor` the pinch or zoom factor
// (1 for none). One wheel notch (SCROLL_POINTS_PER_LINE) is one level.
struct ZoomInput {
  std::uint8_t zoom = 0;
  float accum = 0.0f;
  bool operator==(const ZoomInput&) const = default;
};
ZoomInput zoom_by_input(std::uint8_t zoom, float accum, float scroll, float factor);

// Wheel notches arrive as lines; a line counts as this many points.
inline constexpr float SCROLL_POINTS_PER_LINE = 50.0f;

// The zoom buttons.
std::uint8_t zoom_in(std::uint8_t zoom);
std::uint8_t zoom_out(std::uint8_t zoom);

}  // namespace tarnvik
