/*
 * Checks, cuts and trims UTF-8 text. One strict decoder serves both validation and white-space
 * trimming, while the prefix functions count lead bytes only, so they cut malformed text without
 * decoding it.
 */
#include "tiles/utf8.hpp"

namespace tarnvik {

namespace {

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Decodes one character of valid UTF-8 at `i`; returns its length, or 0 when malformed.
std::size_t decode(std::string_view s, std::size_t i, char32_t& out) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  std::size_t len;
  char32_t cp;
  if (c < 0x80) {
    out = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence running past the end of `s` is malformed rather than read beyond it.
  if (s.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if (!is_continuation(b(k))) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  // Rejects overlong three- and four-byte forms, and values above U+10FFFF, which an F4 lead byte
  // can still reach.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  out = cp;
  return len;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  char32_t cp;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = decode(text, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  // Example: for "héllo" and count 2, the lead bytes at 0 and 1 are counted, byte 2 is skipped,
  // and at byte 3 seen equals 2, giving "hé".
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

std::string utf8_cut(std::string_view text, std::size_t max_chars) {
  if (utf8_prefix(text, max_chars).size() == text.size()) return std::string(text);
  // The ellipsis takes the last of the `max_chars` places.
  std::string cut(utf8_prefix(text, max_chars - 1));
  cut += "\u2026";
  return cut;
}

std::string_view trim_white_space(std::string_view text) {
  char32_t cp;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = decode(text, begin, cp);
    // A malformed character ends the trim just as a non-blank one does.
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    std::size_t n = decode(text, start, cp);
    // A length that does not reach `end` means stray continuation bytes or malformed input, and
    // trimming stops there.
    if (n != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace tarnvik
