/*
 * Makes driver-supplied bytes into text fit for display. utf8_lossy walks the bytes with
 * valid_sequence, copying each well-formed sequence and writing one replacement per maximal
 * invalid part; c_field_text first cuts a fixed field at its first zero byte. without_controls and
 * trim_white then work on that valid UTF-8. trim_white decodes whole sequences with
 * sequence_length and decode_at and tests them with is_white.
 */
#include "devices/c_text.hpp"

#include <cstdint>
#include <cstring>

namespace tarnvik {

namespace {

// What utf8_lossy appends in place of each maximal invalid part.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

bool is_white(char32_t c) {
  // Code points counted as white space; trim_white only tests whole decoded sequences against this
  // set.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the valid sequence starting at text[i], or 0 when it is ill-formed; `part`
// receives how many bytes form the maximal invalid part (at least 1).
std::size_t valid_sequence(std::string_view text, std::size_t i, std::size_t& part) {
  const auto b0 = static_cast<std::uint8_t>(text[i]);
  part = 1;
  if (b0 < 0x80) return 1;
  std::size_t length;
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    // Narrowing the second byte for E0 rejects overlong three-byte forms, as the F0 case does for
    // four-byte forms.
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // part grows with each accepted continuation byte, so a cut-short sequence is one invalid part.
  // E2 82 at the end of the text gives 0 with part 2, and one replacement covers both bytes. E0 80
  // fails at the second byte with part 1, so 80 is then read as a part of its own.
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) return 0;
    const auto b = static_cast<std::uint8_t>(text[i + k]);
    if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return 0;
    part = k + 1;
  }
  return length;
}

char32_t decode_at(std::string_view text, std::size_t i, std::size_t length) {
  const auto b0 = static_cast<std::uint8_t>(text[i]);
  if (length == 1) return b0;
  // Example: C2 A0 keeps 0x02 under the mask 0x7F >> 2 = 0x1F, then (0x02 << 6) | 0x20 = 0xA0, the
  // no-break space.
  char32_t c = b0 & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k)
    c = (c << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
  return c;
}

// Reads the length from the lead byte alone, without checking it, which is why trim_white needs
// valid input.
std::size_t sequence_length(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t part = 1;
    const std::size_t length = valid_sequence(bytes, i, part);
    if (length > 0) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append(REPLACEMENT);
      i += part;
    }
  }
  return out;
}

std::string c_field_text(const char* field, std::size_t size) {
  // memchr never reads past size, so a field with no zero byte is taken whole.
  const void* zero = std::memchr(field, 0, size);
  const std::size_t length =
      zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - field) : size;
  return utf8_lossy(std::string_view(field, length));
}

std::string without_controls(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(utf8[i]);
    const bool c1 = c == 0xC2 && i + 1 < utf8.size() &&
                    static_cast<std::uint8_t>(utf8[i + 1]) >= 0x80 &&
                    static_cast<std::uint8_t>(utf8[i + 1]) <= 0x9F;
    // Multi-byte UTF-8 sequences contain no byte below 0x80, so the single-byte test cannot fire
    // inside one. The C1 controls are the pairs C2 80 to C2 9F, and both bytes are replaced by one
    // U+FFFD.
    if (c < 0x20 || c == 0x7F || c1) {
      out += "\uFFFD";
      if (c1) ++i;
    } else {
      out += utf8[i];
    }
  }
  return out;
}

std::string_view trim_white(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = sequence_length(static_cast<std::uint8_t>(text[begin]));
    if (begin + length > text.size() || !is_white(decode_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    const std::size_t length = sequence_length(static_cast<std::uint8_t>(text[start]));
    if (start + length != end || !is_white(decode_at(text, start, length))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace tarnvik
