#include "devices/gain_token.hpp"

#include "base/number_text.hpp"

#include <cmath>

namespace tarnvik {

namespace {

// Length of the UTF-8 white-space character at the front of `s`, or 0. White space
// in the Unicode sense: the ASCII controls 9..13, space, NEL, NBSP, OGHAM SPACE MARK,
// the spaces U+2000..U+200A, the line and paragraph separators, NNBSP, MMSP and the
// ideographic space.
std::size_t space_len(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (s.size() < 3) return 0;
  if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xe2 && b(1) == 0x80) {
    const unsigned char d = b(2);
    if ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf) return 3;
  }
  if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;  // U+205F
  if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

}  // namespace

std::optional<std::pair<std::int32_t, float>> parse_gain_token(std::int32_t index,
                                                               std::string_view label) {
  std::size_t n;
  while ((n = space_len(label)) > 0) label.remove_prefix(n);
  std::size_t end = 0;
  while (end < label.size() && space_len(label.substr(end)) == 0) ++end;
  if (end == 0) return std::nullopt;
  auto value = parse_f32(label.substr(0, end));
  if (!value) return std::nullopt;
  return std::pair{index, std::fabs(*value - 40.0f)};
}

}  // namespace tarnvik
