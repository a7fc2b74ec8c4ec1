#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnvik {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The first `count` characters of `text` (whole text when it is shorter). Counts lead bytes,
// so even malformed input is cut without reading past its end.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

// `text` whole when it has at most `max_chars` characters (at least 1), else its first
// `max_chars` - 1 characters and "…": never more than `max_chars` characters.
std::string utf8_cut(std::string_view text, std::size_t max_chars);

// `text` without leading and trailing Unicode white space (ASCII blanks, NBSP, U+2000..U+200A,
// U+3000 and the rest of the White_Space property).
std::string_view trim_white_space(std::string_view text);

}  // namespace tarnvik
