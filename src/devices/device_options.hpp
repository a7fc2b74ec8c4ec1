#pragma once

#include <cstdint>

namespace tarnvik {

// Receiver settings handed to SdrDevice::apply_options after every change. Each
// receiver family reads only the fields that concern it.
struct DeviceOptions {
  std::int32_t gain_index = 0;          // position in SdrDevice::gains()
  std::int32_t lna_state = 0;           // SDRplay LNA state, 0 = most gain
  std::int32_t if_gain_reduction = 40;  // SDRplay IF gain reduction, dB
  std::int32_t ppm = 0;                 // frequency correction, parts per million
  std::uint32_t settle_ms = 6;          // Airspy settle time after tuning
  std::uint8_t antenna = 0;             // SDRplay antenna or port, per model
  std::uint8_t direct_sampling = 0;     // RTL-SDR: 0 off, 1 I, 2 Q, 3+ automatic below 24 MHz
  bool agc = false;
  bool bias_tee = false;
  bool packing = false;  // Airspy USB sample packing
};

}  // namespace tarnvik
