#include "sat/compass.hpp"

#include <cmath>
#include <cstdint>

#include <fmt/core.h>

#include "base/language.hpp"
#include "base/number_text.hpp"

namespace tarnvik {

std::string_view compass_point(double azimuth) {
  // Halves round away from zero; the conversion saturates and takes NaN and negative
  // values as 0, so the index is always the low four bits of a non-negative integer.
  const double q = std::round(azimuth / 22.5);
  std::uint64_t index = 0;
  if (q >= 18446744073709551616.0) {
    index = UINT64_MAX;
  } else if (q > 0.0) {
    index = static_cast<std::uint64_t>(q);
  }
  const std::uint8_t language = current_language();
  return COMPASS_POINTS[language <= 2 ? language : 0][index & 15];
}

std::string longitude_text(double lon) {
  const std::uint8_t language = current_language();
  const char* side = lon < 0.0 ? (language == 2 ? "O" : "W") : (language == 1 ? "O" : "E");
  return fmt::format("{:.1f}° {}", round_half_away(std::abs(lon), 1), side);
}

}  // namespace tarnvik
