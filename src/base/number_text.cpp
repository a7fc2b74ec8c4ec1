#include "base/number_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tarnvik {

namespace {

// For a text that from_chars read whole but found out of range: whether its magnitude
// lies above 1 (an overflow) rather than below (an underflow). The decimal order of the
// first non-zero digit plus the exponent decides; the exponent may itself be huge.
bool is_overflow(std::string_view text) {
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  const auto e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  std::int64_t order = 0;
  const auto point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  if (const auto lead = whole.find_first_not_of('0'); lead != std::string_view::npos) {
    order = static_cast<std::int64_t>(whole.size() - lead) - 1;
  } else if (point != std::string_view::npos) {
    const std::string_view fraction = mantissa.substr(point + 1);
    const auto lead_f = fraction.find_first_not_of('0');
    order = -static_cast<std::int64_t>(lead_f == std::string_view::npos ? 0 : lead_f + 1);
  }
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    constexpr std::int64_t CAP = std::numeric_limits<std::int64_t>::max() / 20;
    for (const char c : digits) {
      exponent = exponent * 10 + (c - '0');
      if (exponent > CAP) {
        exponent = CAP;
        break;
      }
    }
    if (negative) exponent = -exponent;
  }
  return order + exponent > 0;
}

template <typename T>
std::optional<T> parse_float(std::string_view text) {
  // from_chars takes no leading '+', which the standard form allows.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ptr != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large reads as infinity and too small as zero, with the sign of the text, as a
    // rounding decimal reader gives them.
    const T magnitude = is_overflow(text) ? std::numeric_limits<T>::infinity() : T(0);
    return text[0] == '-' ? -magnitude : magnitude;
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> parse_f64(std::string_view text) {
  return parse_float<double>(text);
}
std::optional<float> parse_f32(std::string_view text) {
  return parse_float<float>(text);
}

double round_half_away(double value, int decimals) {
  static constexpr std::array<double, 9> SCALE = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  const double scale = SCALE[static_cast<std::size_t>(std::clamp(decimals, 0, 8))];
  const double scaled = value * scale;
  // Beyond 2^52 every double is whole already.
  if (!std::isfinite(scaled) || std::abs(scaled) >= 4503599627370496.0) return value;
  const double whole = std::trunc(scaled);
  if (std::abs(scaled - whole) != 0.5) return std::round(scaled) / scale;
  // The product looks like a tie; its exact remainder tells whether the value really is
  // one (0.15 is slightly below 0.15, so it rounds to 0.1).
  const double remainder = std::fma(value, scale, -scaled);
  const double away = whole + std::copysign(1.0, scaled);
  if (remainder == 0.0) return away / scale;
  return ((remainder > 0.0) == (scaled > 0.0) ? away : whole) / scale;
}

}  // namespace tarnvik
