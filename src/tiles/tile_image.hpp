#pragma once

#include <optional>
#include <string_view>

#include "tiles/rgba_image.hpp"

namespace tarnvik {

// The widest and highest image a map tile can be: servers send 256 or 512 pixels a side.
// A few kilobytes of PNG can claim 10,000 × 10,000 pixels, seconds and hundreds of megabytes
// to decode; even 1,024 a side costs the window a third of a second per tile.
inline constexpr int TILE_MAX_SIDE = 512;

// The side a tile is drawn at and kept at: a larger picture is reduced to it, so a texture
// never takes more than 256 × 256 pixels.
inline constexpr int TILE_SIDE = 256;

// Whether the image's header claims more than TILE_MAX_SIDE pixels on a side; read from the
// header alone, without decoding.
bool oversized_tile_image(std::string_view bytes);

// Decodes PNG or JPEG, recognised by content (what tile servers send), and reduces a side
// above TILE_SIDE to TILE_SIDE; nullopt for anything else, for corrupt data and for images
// larger than TILE_MAX_SIDE a side (refused before decoding).
std::optional<RgbaImage> decode_tile_image(std::string_view bytes);

// Averages boxes of pixels so that no side exceeds `side`, weighting colours by their alpha
// so that transparent pixels lend the result no colour. Smaller pictures are returned as
// they are.
RgbaImage reduce_image(RgbaImage image, int side);

}  // namespace tarnvik
