#pragma once

#include <optional>
#include <string_view>

#include "tiles/rgba_image.hpp"

namespace tarnvik {

// Whether `bytes` begin with the PNG signature.
bool is_png(std::string_view bytes);

// The size the header gives, read without decoding any pixels; nullopt when the file is not
// a PNG or breaks before its image data.
std::optional<ImageSize> png_size(std::string_view bytes);

// Decodes a PNG of any layout (1- to 16-bit, grey, palette, transparency chunk, interlaced)
// to 8-bit RGBA. A picture wider or higher than `max_side` is refused from its header,
// before any pixel memory is taken; so are broken and truncated files. Silent: nothing is
// written anywhere.
std::optional<RgbaImage> decode_png(std::string_view bytes, int max_side);

}  // namespace tarnvik
