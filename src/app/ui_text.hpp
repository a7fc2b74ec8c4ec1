#pragma once

#include <string>
#include <string_view>

namespace tarnvik {

// The toolkit handles only 16-bit code points, so the two pictographs our texts use
// (U+1F4CD round pushpin, U+1F504 arrows) are drawn from private-use code points
// whose glyphs the window rasterises from a symbol font.
inline constexpr char32_t PIN_GLYPH = 0xE000;
inline constexpr char32_t REFRESH_GLYPH = 0xE001;

// The text with those pictographs replaced by their private-use stand-ins.
std::string ui_text(std::string_view text);

}  // namespace tarnvik
