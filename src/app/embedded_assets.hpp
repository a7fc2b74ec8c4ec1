#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tiles/rgba_image.hpp"

namespace tarnvik {

// Files built into the program.
std::span<const std::uint8_t> embedded_logo_png();     // the maker's logo, 600 × 150
std::span<const std::uint8_t> embedded_icon_png();     // the window icon, 256 × 256
std::span<const std::uint8_t> embedded_ui_font();      // DejaVu Sans
std::span<const std::uint8_t> embedded_mono_font();    // DejaVu Sans Mono
std::span<const std::uint8_t> embedded_symbol_font();  // Symbola, for the pictographs

// One of the PNG images above as 8-bit RGBA, through the same decoder as map tiles;
// nullopt when it does not decode.
std::optional<RgbaImage> decode_embedded_png(std::span<const std::uint8_t> png);

}  // namespace tarnvik
