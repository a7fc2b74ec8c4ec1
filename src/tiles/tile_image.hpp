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

// What the decoder may allocate at once for one image; there is no separate size limit.
inline constexpr std::size_t TILE_DECODE_MAX_ALLOC = std::size_t{512} << 20;

// Decodes PNG or JPEG, recognised by content (what tile servers send); nullopt for anything else,
// for corrupt data and for images that would need more than `max_alloc` bytes.
std::optional<RgbaImage> decode_tile_image(std::string_view bytes,
                                           std::size_t max_alloc = TILE_DECODE_MAX_ALLOC);

}  // namespace tarnvik
