#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <span>

#include "engine/fft_plan.hpp"

namespace tarnvik::testing {

// Frequency of the strongest component of a real signal, from a Hann-windowed FFT
// over all of it, refined by a parabola through the peak bin and its neighbours.
inline double dominant_frequency(std::span<const float> x, double sample_rate) {
  const std::size_t n = x.size();
  FftBuffer buf = make_fft_buffer(n);
  FftPlan plan(buf.get(), n);
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                          static_cast<double>(n));
    buf[i] = Complex(static_cast<float>(x[i] * w), 0.0f);
  }
  plan.execute();
  std::size_t peak = 1;
  for (std::size_t k = 1; k + 1 < n / 2; ++k) {
    if (std::abs(buf[k]) > std::abs(buf[peak])) peak = k;
  }
  const double a = std::abs(buf[peak - 1]), b = std::abs(buf[peak]), c = std::abs(buf[peak + 1]);
  const double denom = a - 2.0 * b + c;
  const double shift = denom != 0.0 ? 0.5 * (a - c) / denom : 0.0;
  return (static_cast<double>(peak) + shift) * sample_rate / static_cast<double>(n);
}

}  // namespace tarnvik::testing
