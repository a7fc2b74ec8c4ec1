#pragma once

#include <vector>

namespace tarnvik {

// The result of one block.
struct Measurement {
  // dB over noise, ascending frequency; the middle element is the expected carrier
  // position and element l lies (l - C) bins from it.
  std::vector<float> spectrum;
  float snr_db = 0.0f;     // smoothed carrier level, dB over noise
  float offset_hz = 0.0f;  // carrier offset from the expected position, positive above
};

}  // namespace tarnvik
