#include "app/coordinate_text.hpp"

#include <charconv>
#include <string>

#include "base/earth_position.hpp"
#include "tiles/utf8.hpp"

namespace tarnvik {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Sign, digits with an optional point and fraction (at least one digit), optional exponent.
bool is_decimal_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

std::optional<double> parse_coordinate(std::string_view text) {
  std::string s(trim_white_space(text));
  for (char& c : s) {
    if (c == ',') c = '.';
  }
  if (!is_decimal_number(s)) return std::nullopt;
  std::string_view digits = s;
  if (digits.front() == '+') digits.remove_prefix(1);  // from_chars takes no plus sign
  double value = 0.0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Out of range either way (1e400, 1e-400) is no coordinate anyone types.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<LatLon> parsed_location(std::string_view lat_text, std::string_view lon_text) {
  const auto lat = parse_coordinate(lat_text);
  const auto lon = parse_coordinate(lon_text);
  if (!lat || !lon) return std::nullopt;
  if (!on_earth(*lat, *lon)) return std::nullopt;
  return LatLon{*lat, *lon};
}

}  // namespace tarnvik
