#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnvik {

// Text from a driver's byte string: every ill-formed UTF-8 sequence becomes one U+FFFD
// per maximal invalid part, as the Unicode standard recommends.
std::string utf8_lossy(std::string_view bytes);

// The zero-terminated text in a fixed-size field of a driver record: read up to the first
// zero byte, or the whole field when it has none, then made valid UTF-8.
std::string c_field_text(const char* field, std::size_t size);

// Valid UTF-8 with every control character (C0, DEL, C1) replaced by U+FFFD, so a driver's
// text can neither break a line nor send a terminal escape. Other text is returned as it is.
std::string without_controls(std::string_view utf8);

// The text without Unicode white space (spaces, tabs, line breaks, no-break spaces …) at
// either end. Expects valid UTF-8.
std::string_view trim_white(std::string_view text);

}  // namespace tarnvik
