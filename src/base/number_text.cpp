#include "base/number_text.hpp"

#include <charconv>

namespace tarnvik {

namespace {

template <typename T>
std::optional<T> parse_float(std::string_view text) {
  // from_chars takes no leading '+', which the standard form allows.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ptr != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large reads as infinity and too small as zero, as a decimal reader rounds.
    long double wide = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), wide);
    if (r.ptr != text.data() + text.size()) return std::nullopt;
    return static_cast<T>(wide);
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

}  // namespace tarnvik
