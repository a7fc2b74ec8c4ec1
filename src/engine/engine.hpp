#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "devices/sample.hpp"
#include "engine/fft_plan.hpp"
#include "engine/measurement.hpp"

namespace tarnvik {

// Turns blocks of baseband samples into measurements of the carrier expected at
// -fs/4 (the receiver is tuned a quarter of the rate above it). One engine per
// measuring run, used by one thread. All buffers and the FFT plan are made here;
// process() allocates nothing but the returned spectrum.
class Engine {
 public:
  explicit Engine(double sample_rate);

  // Measures the whole N-sample chunks of the run; a remainder is ignored. A block with
  // non-finite samples or powers changes nothing: the result repeats the smoothed state
  // and the last offset.
  Measurement process(std::span<const Complex> run);

  // The measuring steps of process() on the power already summed: noise, peak, level,
  // offset and display. process() is the summing followed by this.
  Measurement measure_power();

  // Forgets the smoothed level and display, as after a retune.
  void reset_smoothing();

  // The power at a signed bin number, wrapping around either end of the FFT.
  float power_at(std::int64_t bin) const { return power[wrap(bin)]; }

  // The FFT element of a signed bin number (Euclidean remainder).
  std::size_t wrap(std::int64_t bin) const {
    const auto n = static_cast<std::int64_t>(fft_len);
    return static_cast<std::size_t>(((bin % n) + n) % n);
  }

  std::vector<float> window;  // the Hann window (process applies it after the transform)
  FftBuffer work;             // a copy of a chunk whose samples are not aligned for the plan
  FftBuffer transformed;      // the transform's output
  std::vector<float> power;
  std::vector<float> noise_scratch;
  std::vector<float> display;
  std::shared_ptr<FftPlan> fft;
  std::uint64_t fft_len = 0;
  double bin_hz = 0.0;
  std::int64_t center_bin = 0;
  std::int64_t box_half = 1;
  std::int64_t search_half = 0;
  std::int64_t display_half = 0;
  std::int64_t noise_half = 0;
  float snr_lin = 1.0f;

 private:
  Measurement held_measurement() const;

  float last_offset_hz_ = 0.0f;
  // The run of FFT elements (wrapping at the end) that the measurement reads.
  std::size_t used_first = 0;
  std::size_t used_count = 0;
};

// The middle element (rank size/2) of the values in the IEEE 754 total order, found by
// selection; the values are left reordered.
float total_order_median(std::span<float> values);

// FFT length for a sample rate: the power of two nearest to 250 Hz bins, 2^10..2^16.
std::uint64_t engine_fft_len(double sample_rate);

}  // namespace tarnvik
