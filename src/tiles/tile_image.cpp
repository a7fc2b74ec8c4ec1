/*
 * Checks a tile picture's claimed size from its header, decodes PNG or JPEG with a side limit, and
 * shrinks anything above the drawn tile size by box averaging with alpha weighting.
 */
#include "tiles/tile_image.hpp"

#include <algorithm>
#include <cstdint>

#include "tiles/jpeg_image.hpp"
#include "tiles/png_image.hpp"

namespace tarnvik {

bool oversized_tile_image(std::string_view bytes) {
  // Only the PNG test picks the format; every other input goes to the JPEG reader.
  const auto size = is_png(bytes) ? png_size(bytes) : jpeg_size(bytes);
  // A header whose size cannot be read gives false here, leaving rejection to the decoder.
  return size && (size->width > TILE_MAX_SIDE || size->height > TILE_MAX_SIDE);
}

std::optional<RgbaImage> decode_tile_image(std::string_view bytes) {
  auto image = is_png(bytes) ? decode_png(bytes, TILE_MAX_SIDE) : decode_jpeg(bytes, TILE_MAX_SIDE);
  if (!image) return std::nullopt;
  return reduce_image(std::move(*image), TILE_SIDE);
}

RgbaImage reduce_image(RgbaImage image, int side) {
  if (image.width <= side && image.height <= side) return image;
  const int width = std::min(image.width, side);
  const int height = std::min(image.height, side);
  RgbaImage out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  const auto at = [&](int x, int y) {
    return image.pixels.data() + (std::size_t(y) * image.width + x) * 4;
  };
  std::uint8_t* to = out.pixels.data();
  for (int oy = 0; oy < height; ++oy) {
    // Box edges come from 64-bit products so that index times side cannot overflow. For 512 → 256,
    // row 3 covers source rows 6 and 7; for 300 → 256, rows take one or two source rows.
    const int y0 = static_cast<int>(std::int64_t{oy} * image.height / height);
    const int y1 = static_cast<int>(std::int64_t{oy + 1} * image.height / height);
    for (int ox = 0; ox < width; ++ox) {
      const int x0 = static_cast<int>(std::int64_t{ox} * image.width / width);
      const int x1 = static_cast<int>(std::int64_t{ox + 1} * image.width / width);
      std::uint64_t weighted[3] = {}, plain[3] = {}, alpha = 0;
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          const std::uint8_t* p = at(x, y);
          for (int c = 0; c < 3; ++c) {
            weighted[c] += std::uint64_t{p[c]} * p[3];
            plain[c] += p[c];
          }
          alpha += p[3];
        }
      }
      // Each box holds at least one pixel because the output side never exceeds the source side,
      // so n is never zero.
      const std::uint64_t n = std::uint64_t(y1 - y0) * (x1 - x0);
      for (int c = 0; c < 3; ++c)
        *to++ = static_cast<std::uint8_t>(alpha > 0 ? (weighted[c] + alpha / 2) / alpha
                                                    : (plain[c] + n / 2) / n);
      *to++ = static_cast<std::uint8_t>((alpha + n / 2) / n);
    }
  }
  return out;
}

}  // namespace tarnvik
