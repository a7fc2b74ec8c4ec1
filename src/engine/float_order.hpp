#pragma once

#include <bit>
#include <cstdint>

namespace tarnvik {

// Key whose signed integer order is the IEEE 754 total order of 32-bit floats:
// -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline std::int32_t total_order_key(float f) {
  auto bits = std::bit_cast<std::int32_t>(f);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

inline bool total_order_less(float a, float b) {
  return total_order_key(a) < total_order_key(b);
}

}  // namespace tarnvik
