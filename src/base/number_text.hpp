#pragma once

#include <optional>
#include <string_view>

namespace tarnvik {

// Reads the whole text as a decimal floating-point number in the standard form: an
// optional sign, digits with an optional point and exponent, or inf/infinity/nan.
// Blanks or anything else around the number make it unreadable.
std::optional<double> parse_f64(std::string_view text);
std::optional<float> parse_f32(std::string_view text);

// The value rounded to `decimals` places (0..8) with halves away from zero, judged on the
// value's exact binary form. fmt rounds halves to even, so a text with N decimals prints
// this with "{:.Nf}". Non-finite values come back unchanged.
double round_half_away(double value, int decimals = 0);

}  // namespace tarnvik
