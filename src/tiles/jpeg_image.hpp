#pragma once

#include <optional>
#include <string_view>

#include "tiles/rgba_image.hpp"

namespace tarnvik {

// A JPEG may have no more scans than this. Real progressive pictures have about ten; every
// further scan costs a pass over the blocks of the picture, a few bytes each can be had, and
// a tile download holds tens of thousands of them.
inline constexpr int JPEG_MAX_SCANS = 200;

// Whether `bytes` begin like a JPEG (start-of-image, then a marker).
bool is_jpeg(std::string_view bytes);

// The size the frame header gives, read without decoding; nullopt when the file is not a
// JPEG or breaks before its first scan.
std::optional<ImageSize> jpeg_size(std::string_view bytes);

// Decodes an 8-bit grey, YCbCr or RGB JPEG, baseline or progressive, to 8-bit RGBA. Refused:
// pictures wider or higher than `max_side` (from the header, before any pixel memory is
// taken), other precisions and colour spaces (CMYK, YCCK), more than JPEG_MAX_SCANS scans,
// and data the library cannot decode. Damage the library can step over (a cut-off end, a bad
// code) decodes as far as it goes, as in any viewer. Silent: nothing is written anywhere.
std::optional<RgbaImage> decode_jpeg(std::string_view bytes, int max_side);

}  // namespace tarnvik
