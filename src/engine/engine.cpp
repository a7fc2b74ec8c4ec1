#include "engine/engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/float_order.hpp"

namespace tarnvik {

namespace {

// Round half away from zero, then saturate; NaN gives 0.
std::int64_t round_to_i64(double v) {
  if (std::isnan(v)) return 0;
  v = std::round(v);
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::uint32_t round_to_u32(double v) {
  if (!(v > 0.0)) return 0;
  v = std::round(v);
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

constexpr float MEDIAN_CORRECTION = 0.958f;
constexpr float NOISE_FLOOR = 1e-12f;
constexpr float LEVEL_SMOOTHING = 0.4f;
constexpr float DISPLAY_SMOOTHING = 0.3f;
constexpr float LOG_FLOOR = 1e-6f;

// The summing loop, also built for AVX2 and picked at run time. (Chosen by hand rather
// than through an ifunc, which runs before sanitizer run-times start.)
//
// The Hann window is applied after the transform: for the periodic window
// w[m] = 1/2 - cos(2 pi m / N)/2 the windowed spectrum is Xw[k] = X[k]/2 - (X[k-1] +
// X[k+1])/4, so three neighbouring bins replace a pass over all N samples. This loop
// covers bins first..first+count-1 whose neighbours lie inside the array.
#define TARNVIK_HANN_POWER_LOOP(pw, x, first, count)                                    \
  for (std::size_t k = (first); k < (first) + (count); ++k) {                           \
    const float re = 0.5f * (x)[2 * k] - 0.25f * ((x)[2 * k - 2] + (x)[2 * k + 2]);     \
    const float im = 0.5f * (x)[2 * k + 1] - 0.25f * ((x)[2 * k - 1] + (x)[2 * k + 3]); \
    (pw)[k] += re * re + im * im;                                                       \
  }

void add_hann_power_generic(float* pw, const float* x, std::size_t first, std::size_t count) {
  TARNVIK_HANN_POWER_LOOP(pw, x, first, count);
}
[[gnu::target("avx2")]] void add_hann_power_avx2(float* pw, const float* x, std::size_t first,
                                                 std::size_t count) {
  TARNVIK_HANN_POWER_LOOP(pw, x, first, count);
}

const bool HAS_AVX2 = [] {
  __builtin_cpu_init();  // we may run before libgcc's own start-up code
  return __builtin_cpu_supports("avx2") != 0;
}();

// One bin at either end of the array, whose neighbour wraps round.
void add_hann_power_wrapped(float* pw, const float* x, std::size_t k, std::size_t n) {
  const std::size_t lo = (k + n - 1) % n, hi = (k + 1) % n;
  const float re = 0.5f * x[2 * k] - 0.25f * (x[2 * lo] + x[2 * hi]);
  const float im = 0.5f * x[2 * k + 1] - 0.25f * (x[2 * lo + 1] + x[2 * hi + 1]);
  pw[k] += re * re + im * im;
}

// Adds the windowed power of bins first..last-1 (within one pass of the array).
void add_hann_power(float* pw, const float* x, std::size_t first, std::size_t last, std::size_t n) {
  if (first >= last) return;
  if (first == 0) add_hann_power_wrapped(pw, x, first++, n);
  if (last == n && last > first) add_hann_power_wrapped(pw, x, --last, n);
  if (last <= first) return;
  if (HAS_AVX2) {
    add_hann_power_avx2(pw, x, first, last - first);
  } else {
    add_hann_power_generic(pw, x, first, last - first);
  }
}

float db_of(float lin) {
  return std::log10(lin > LOG_FLOOR ? lin : LOG_FLOOR) * 10.0f;
}

}  // namespace

float total_order_median(std::span<float> values) {
  auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end(), total_order_less);
  return *mid;
}

std::uint64_t engine_fft_len(double sample_rate) {
  const std::uint32_t e =
      std::clamp<std::uint32_t>(round_to_u32(std::log2(sample_rate / 250.0)), 10, 16);
  return std::uint64_t{1} << e;
}

Engine::Engine(double sample_rate) {
  fft_len = engine_fft_len(sample_rate);
  const std::size_t n = static_cast<std::size_t>(fft_len);
  bin_hz = sample_rate / static_cast<double>(fft_len);
  display_half = round_to_i64(25000.0 / bin_hz);
  noise_half = round_to_i64(100000.0 / bin_hz);
  search_half = round_to_i64(8000.0 / bin_hz);
  box_half = std::max<std::int64_t>(round_to_i64(1125.0 / bin_hz), 1);

  window.resize(n);
  const float nf = static_cast<float>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(i) * 6.2831855f / nf;
    window[i] = 0.5f - std::cos(x) * 0.5f;
  }
  work = make_fft_buffer(n);
  transformed = make_fft_buffer(n);
  // Out of place, so that the transform reads the caller's samples where they lie.
  fft = std::make_shared<FftPlan>(work.get(), transformed.get(), n);
  power.assign(n, 0.0f);
  noise_scratch.assign(static_cast<std::size_t>(2 * noise_half + 1), 0.0f);
  display.assign(static_cast<std::size_t>(2 * display_half + 1), 1.0f);
  center_bin = -static_cast<std::int64_t>(fft_len / 4);
  // The bins any later step reads: the noise window, the display and the peak search with
  // its boxes, all centred on the expected carrier.
  const std::int64_t reach = std::max({noise_half, display_half, search_half + box_half});
  if (2 * reach + 1 >= static_cast<std::int64_t>(n)) {
    used_first = 0;
    used_count = n;
  } else {
    used_first = wrap(center_bin - reach);
    used_count = static_cast<std::size_t>(2 * reach + 1);
  }
  snr_lin = 1.0f;
}

void Engine::reset_smoothing() {
  snr_lin = 1.0f;
  std::fill(display.begin(), display.end(), 1.0f);
}

Measurement Engine::process(std::span<const Complex> run) {
  const std::size_t n = static_cast<std::size_t>(fft_len);
  std::fill(power.begin(), power.end(), 0.0f);

  // Summed periodograms of the whole chunks. Each chunk is transformed straight from the
  // caller's samples when they are aligned like the plan's input, else from a copy.
  const float* x_out = reinterpret_cast<const float*>(transformed.get());
  float* pw = power.data();
  // Only the bins the measurement reads are summed (see used_first/used_count); the rest
  // of `power` stays zero.
  const std::size_t first = used_first;
  const std::size_t run1 = std::min(used_count, n - first);
  for (std::size_t start = 0; start + n <= run.size(); start += n) {
    const Complex* chunk = run.data() + start;
    if (!fft->aligned_like_input(chunk)) {
      std::copy_n(chunk, n, work.get());
      chunk = work.get();
    }
    fft->execute_from(chunk);
    add_hann_power(pw, x_out, first, first + run1, n);
    add_hann_power(pw, x_out, 0, used_count - run1, n);
  }
  return measure_power();
}

Measurement Engine::measure_power() {
  const std::size_t n = static_cast<std::size_t>(fft_len);
  const float* pw = power.data();

  // Noise: the median of +-V bins around the expected carrier, in total order.
  const std::int64_t v = noise_half;
  {
    std::size_t idx = wrap(center_bin - v);
    for (float& slot : noise_scratch) {
      slot = pw[idx];
      if (++idx == n) idx = 0;
    }
  }
  const float median = total_order_median(noise_scratch);

  // Strongest box of 2I+1 bins within +-H of the expected position; ties keep the lowest.
  const std::int64_t ih = box_half;
  float best = 0.0f;
  std::int64_t k_best = 0;
  for (std::int64_t k = -search_half; k <= search_half; ++k) {
    float sum = 0.0f;
    std::size_t idx = wrap(center_bin + k - ih);
    for (std::int64_t j = -ih; j <= ih; ++j) {
      sum += pw[idx];
      if (++idx == n) idx = 0;
    }
    if (sum > best) {
      best = sum;
      k_best = k;
    }
  }

  float noise = median / MEDIAN_CORRECTION;
  if (!(noise > NOISE_FLOOR)) noise = NOISE_FLOOR;

  // Centroid of the excess power in the winning box.
  float sum_e = 0.0f;
  float sum_je = 0.0f;
  for (std::int64_t j = -ih; j <= ih; ++j) {
    float e = power_at(center_bin + k_best + j) - noise;
    if (!(e > 0.0f)) e = 0.0f;
    sum_e += e;
    sum_je += static_cast<float>(j) * e;
  }
  const float frac = sum_e > 0.0f ? sum_je / sum_e : 0.0f;

  const float box_bins = static_cast<float>(2 * ih + 1);
  const float level = (best / box_bins / noise - snr_lin) * LEVEL_SMOOTHING + snr_lin;
  const float offset = static_cast<float>(bin_hz) * (frac + static_cast<float>(k_best));

  // Display spectrum: C bins either side of the expected carrier, smoothed. The new
  // values are taken only when all of them are finite, so that one bad block (a NaN
  // sample, an overflowing power) cannot leave NaN or infinity in the smoothing for the
  // blocks after it.
  Measurement m;
  m.spectrum.resize(display.size());
  bool usable = std::isfinite(level) && std::isfinite(offset);
  std::size_t idx = wrap(center_bin - display_half);
  for (std::size_t l = 0; l < display.size(); ++l) {
    const float p = pw[idx] / noise;
    if (++idx == n) idx = 0;
    m.spectrum[l] = (p - display[l]) * DISPLAY_SMOOTHING + display[l];
    usable &= std::isfinite(m.spectrum[l]);
  }
  if (!usable) return held_measurement();
  snr_lin = level;
  last_offset_hz_ = offset;
  for (std::size_t l = 0; l < display.size(); ++l) {
    display[l] = m.spectrum[l];
    m.spectrum[l] = db_of(display[l]);
  }
  m.snr_db = db_of(snr_lin);
  m.offset_hz = offset;
  return m;
}

Measurement Engine::held_measurement() const {
  Measurement m;
  m.spectrum.resize(display.size());
  std::transform(display.begin(), display.end(), m.spectrum.begin(), db_of);
  m.snr_db = db_of(snr_lin);
  m.offset_hz = last_offset_hz_;
  return m;
}

}  // namespace tarnvik
