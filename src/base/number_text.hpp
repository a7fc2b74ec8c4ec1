#pragma once

#include <optional>
#include <string_view>

namespace tarnvik {

// Reads the whole text as a decimal floating-point number in the standard form: an
// optional sign, digits with an optional point and exponent, or inf/infinity/nan.
// Blanks or anything else around the number make it unreadable.
std::optional<double> parse_f64(std::string_view text);
std::optional<float> parse_f32(std::string_view text);

}  // namespace tarnvik
