#pragma once

#include <cstdint>
#include <vector>

namespace tarnvik {

// The result of one block.
struct Measurement {
  // dB over noise, ascending frequency; the middle element is the expected carrier
  // position and element l lies (l - C) bins from it.
  std::vector<float> spectrum;
  float snr_db = 0.0f;     // smoothed carrier level, dB over noise
  float offset_hz = 0.0f;  // carrier offset from the expected position, positive above
  // The tuning the block was taken on: the number the application gave the run's start
  // or its latest retune. A block of an earlier tuning may still arrive after a retune.
  std::uint64_t tuning = 0;
};

}  // namespace tarnvik
