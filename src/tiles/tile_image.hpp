#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnvik {

// Decoded pixels: 8-bit RGBA, not premultiplied, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 4 bytes
};

// What the decoder may allocate at once for one image.
inline constexpr std::size_t TILE_DECODE_MAX_ALLOC = std::size_t{512} << 20;

// The widest and highest image a map tile can be: servers send 256 or 512 pixels a side.
// A few kilobytes of PNG can claim 10,000 × 10,000 pixels, seconds and hundreds of megabytes
// to decode; even 1,024 a side costs the window a third of a second per tile.
inline constexpr int TILE_MAX_SIDE = 512;

// Whether the image's header claims more than TILE_MAX_SIDE pixels on a side; read from the
// header alone, without decoding.
bool oversized_tile_image(std::string_view bytes);

// Decodes PNG or JPEG, recognised by content (what tile servers send); nullopt for anything else,
// for corrupt data, for images larger than TILE_MAX_SIDE a side (refused before decoding) and for
// images that would need more than `max_alloc` bytes.
std::optional<RgbaImage> decode_tile_image(std::string_view bytes,
                                           std::size_t max_alloc = TILE_DECODE_MAX_ALLOC);

}  // namespace tarnvik
