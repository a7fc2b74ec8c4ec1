/*
 * Builds five files into the program's read-only data at build time and hands them out as byte
 * spans, with a decoder for the PNG ones. Each embed line emits a begin and an end symbol around
 * the included bytes. Each accessor measures its span as end minus begin, so the zero byte placed
 * after the end symbol is never part of the span.
 */
#include "app/embedded_assets.hpp"

#include <string_view>

#include "tiles/png_image.hpp"

// The files are pulled in by the assembler at build time; their paths come from the
// build system.
#define TARNVIK_EMBED(name, path)                         \
  asm(".section .rodata\n"                                \
      ".balign 16\n"                                      \
      ".global tarnvik_" #name                            \
      "_begin\n"                                          \
      "tarnvik_" #name                                    \
      "_begin:\n"                                         \
      ".incbin \"" path                                   \
      "\"\n"                                              \
      ".global tarnvik_" #name                            \
      "_end\n"                                            \
      "tarnvik_" #name                                    \
      "_end:\n"                                           \
      ".byte 0\n"                                         \
      ".previous\n");                                     \
  extern "C" const std::uint8_t tarnvik_##name##_begin[]; \
  extern "C" const std::uint8_t tarnvik_##name##_end[];

// Each name becomes part of two global symbol names, so it must be a valid identifier and differ
// from every other embedded name; the span macro below pastes the same names together.
TARNVIK_EMBED(logo_png, TARNVIK_LOGO_PNG)
TARNVIK_EMBED(icon_png, TARNVIK_ICON_PNG)
TARNVIK_EMBED(ui_font, TARNVIK_UI_FONT)
TARNVIK_EMBED(mono_font, TARNVIK_MONO_FONT)
TARNVIK_EMBED(symbol_font, TARNVIK_SYMBOL_FONT)

namespace tarnvik {

#define TARNVIK_SPAN(name)       \
  std::span<const std::uint8_t>( \
      tarnvik_##name##_begin,    \
      static_cast<std::size_t>(tarnvik_##name##_end - tarnvik_##name##_begin))

std::span<const std::uint8_t> embedded_logo_png() {
  return TARNVIK_SPAN(logo_png);
}
std::span<const std::uint8_t> embedded_icon_png() {
  return TARNVIK_SPAN(icon_png);
}
std::span<const std::uint8_t> embedded_ui_font() {
  return TARNVIK_SPAN(ui_font);
}
std::span<const std::uint8_t> embedded_mono_font() {
  return TARNVIK_SPAN(mono_font);
}
std::span<const std::uint8_t> embedded_symbol_font() {
  return TARNVIK_SPAN(symbol_font);
}

std::optional<RgbaImage> decode_embedded_png(std::span<const std::uint8_t> png) {
  // Our own pictures; the bound only has to let the largest, the 600-pixel logo, through.
  constexpr int MAX_SIDE = 1024;
  // decode_png takes the bytes as a string_view, so the cast only reinterprets the span's pointer
  // and copies nothing.
  return decode_png(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()),
                    MAX_SIDE);
}

}  // namespace tarnvik
