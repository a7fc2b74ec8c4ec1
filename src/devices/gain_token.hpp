#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace tarnvik {

// Reads the first whitespace-separated token of a gain label as a number and returns
// the index with the distance of that number from 40 dB. Labels that are empty, all
// white space, or begin with a word give nothing.
std::optional<std::pair<std::int32_t, float>> parse_gain_token(std::int32_t index,
                                                               std::string_view label);

}  // namespace tarnvik
