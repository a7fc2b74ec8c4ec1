#include "engine/engine.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <vector>

namespace tarnvik {
namespace {

// A complex tone at `hz` with amplitude `amp`, plus complex Gaussian noise of total
// power `noise_power` (half in each component), from a fixed seed.
std::vector<Complex> tone_in_noise(double fs, std::size_t n, double hz, double amp,
                                   double noise_power, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, std::sqrt(noise_power / 2.0));
  std::vector<Complex> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double ph = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / fs;
    double re = amp * std::cos(ph), im = amp * std::sin(ph);
    if (noise_power > 0) {
      re += gauss(rng);
      im += gauss(rng);
    }
    v[i] = Complex(static_cast<float>(re), static_cast<float>(im));
  }
  return v;
}

TEST(Engine, SizesFollowTheSampleRate) {
  struct Case {
    double fs;
    std::uint64_t n;
    double bin_hz;
    std::int64_t c, v, h, i;
  };
  const Case cases[] = {
      {200'000, 1024, 195.3125, 128, 512, 41, 6},
      {1'024'000, 4096, 250, 100, 400, 32, 5},
      {2'000'000, 8192, 244.140625, 102, 410, 33, 5},
      {2'400'000, 8192, 292.96875, 85, 341, 27, 4},
      {2'500'000, 8192, 305.17578125, 82, 328, 26, 4},
      {3'000'000, 16384, 183.10546875, 137, 546, 44, 6},
      {10'000'000, 32768, 305.17578125, 82, 328, 26, 4},
      {100'000'000, 65536, 1525.87890625, 16, 66, 5, 1},  // N and I at their bounds
      {1'000, 1024, 0.9765625, 25600, 102400, 8192, 1152},
  };
  for (const auto& c : cases) {
    Engine e(c.fs);
    EXPECT_EQ(e.fft_len, c.n) << c.fs;
    EXPECT_EQ(e.bin_hz, c.bin_hz) << c.fs;
    EXPECT_EQ(e.display_half, c.c) << c.fs;
    EXPECT_EQ(e.noise_half, c.v) << c.fs;
    EXPECT_EQ(e.search_half, c.h) << c.fs;
    EXPECT_EQ(e.box_half, c.i) << c.fs;
    EXPECT_EQ(e.center_bin, -static_cast<std::int64_t>(c.n / 4));
    EXPECT_EQ(e.display.size(), static_cast<std::size_t>(2 * c.c + 1));
    EXPECT_EQ(e.noise_scratch.size(), static_cast<std::size_t>(2 * c.v + 1));
  }
  EXPECT_EQ(Engine(std::nan("")).fft_len, 1024u);
  Engine e(1'024'000);
  EXPECT_EQ(e.window[0], 0.0f);
  EXPECT_EQ(e.window[2048], 1.0f);
  EXPECT_FLOAT_EQ(e.window[1024], 0.5f);
}

TEST(Engine, FindsTheCarrierOffset) {
  const double fs = 1'024'000;
  struct Case {
    double offset;
    float tolerance;
  };
  for (const Case c : {Case{0.0, 5.0f}, Case{600.0, 10.0f}, Case{-3100.0, 10.0f}}) {
    Engine e(fs);
    auto block = tone_in_noise(fs, 8 * e.fft_len, -fs / 4 + c.offset, 0.05, 1e-3);
    Measurement m = e.process(block);
    EXPECT_NEAR(m.offset_hz, c.offset, c.tolerance);
    ASSERT_EQ(m.spectrum.size(), 201u);
    // The display peaks where the tone is.
    auto peak = std::max_element(m.spectrum.begin(), m.spectrum.end()) - m.spectrum.begin();
    EXPECT_NEAR((peak - 100) * 250.0, c.offset, 250.0);
  }
}

// A weak carrier beside bins below the noise: only the power above the noise weighs in
// the offset, so the dip neither drags it nor, with the carrier barely above the noise,
// flings it far off or flips its sign. Flat noise of 1 (the noise estimate is a little
// above it), the carrier on bin +10 (2500 Hz at 250 Hz per bin) with a dip on bins +5..+9.
TEST(Engine, WeakCarrierOffsetWeighsOnlyPowerAboveTheNoise) {
  for (const float carrier : {4.0f, 1.5f, 1.1f}) {
    Engine e(1'024'000);
    std::fill(e.power.begin(), e.power.end(), 1.0f);
    e.power[e.wrap(e.center_bin + 10)] = carrier;
    for (int k = 5; k <= 9; ++k) e.power[e.wrap(e.center_bin + k)] = 0.2f;
    EXPECT_EQ(e.measure_power().offset_hz, 2500.0f) << "carrier " << carrier;
  }
}

// The expected level of a tone of amplitude A, on bin `tone_bin` relative to the
// expected carrier, in complex noise of power s2, from a model of the statistic rather
// than the engine. In the frequency domain the Hann window mixes neighbouring bins,
// Xw[k] = X[k]/2 - X[k-1]/4 - X[k+1]/4, with X[k] independent complex Gaussians of power
// N*s2 for the noise and A*N on the tone's bin; the noise per bin is then 3/8*N*s2 per
// chunk (the 0.958 median correction cancels to within 0.1 %). The level is the
// strongest box of 2I+1 bins within +-H over that noise: the maximum over 2H+1 boxes
// lifts it noticeably above the tone's own share when the tone is weak, so it is
// averaged over many simulated blocks.
double expected_level(double amp, double s2, int tone_bin, std::int64_t n, int chunks, int h,
                      int i) {
  std::mt19937 rng(2024);
  std::normal_distribution<double> gauss(0.0, std::sqrt(double(n) * s2 / 2.0));
  const int reach = h + i + 1;  // the boxes read bins -(h+i)..h+i; mixing needs one more
  const double noise = double(chunks) * 0.375 * double(n) * s2;
  constexpr int TRIALS = 4000;
  double total = 0.0;
  std::vector<std::complex<double>> x(2 * reach + 1);
  std::vector<double> power(2 * reach + 1);
  for (int trial = 0; trial < TRIALS; ++trial) {
    std::fill(power.begin(), power.end(), 0.0);
    for (int c = 0; c < chunks; ++c) {
      for (int b = -reach; b <= reach; ++b) {
        x[b + reach] = {gauss(rng) + (b == tone_bin ? amp * double(n) : 0.0), gauss(rng)};
      }
      for (int b = -reach + 1; b < reach; ++b) {
        power[b + reach] +=
            std::norm(0.5 * x[b + reach] - 0.25 * (x[b + reach - 1] + x[b + reach + 1]));
      }
    }
    double best = 0.0;
    for (int k = -h; k <= h; ++k) {
      double box = 0.0;
      for (int j = -i; j <= i; ++j) box += power[k + j + reach];
      best = std::max(best, box);
    }
    total += best / double(2 * i + 1) / noise;
  }
  return total / TRIALS;
}

TEST(Engine, LevelMatchesToneAndNoisePowers) {
  const double fs = 1'024'000;
  for (double amp : {0.003, 0.01, 0.05}) {
    Engine e(fs);
    const double s2 = 0.01;
    const double expected = expected_level(amp, s2, 1, 4096, 8, 32, 5);
    // The smoothed level still follows each block's noise; its mean over 30 blocks
    // (after it has settled) is steady enough to compare.
    Measurement m;
    double sum = 0.0;
    for (unsigned blk = 0; blk < 40; ++blk) {
      m = e.process(tone_in_noise(fs, 8 * 4096, -fs / 4 + 250.0, amp, s2, 100 + blk));
      if (blk >= 10) sum += e.snr_lin;
    }
    EXPECT_NEAR(10.0 * std::log10(sum / 30.0), 10.0 * std::log10(expected), 0.5) << amp;
    // Away from the carrier the display shows the noise at about 0 dB.
    EXPECT_NEAR(m.spectrum[0], 0.0, 1.5);
  }
}

// The measurement of a first block worked out directly from its definition, in double
// precision: a plain DFT of each Hann-windowed chunk, the median noise of +-V bins, the
// strongest box of 2I+1 bins within +-H, its centroid, and the display. Indices wrap
// around the FFT's ends.
struct Reference {
  std::vector<double> noise_window;  // the power of bins -V..+V around the carrier
  double snr_lin;
  double offset_hz;
  std::vector<double> display;
};

Reference reference_first_block(const Engine& e, const std::vector<Complex>& run) {
  const auto n = static_cast<std::int64_t>(e.fft_len);
  const auto chunks = static_cast<std::int64_t>(run.size()) / n;
  const std::int64_t v = e.noise_half, c = e.display_half, h = e.search_half, i = e.box_half;
  const std::int64_t centre = -n / 4;
  std::vector<std::complex<double>> twiddle(static_cast<std::size_t>(n));
  for (std::int64_t m = 0; m < n; ++m) {
    twiddle[m] = std::polar(1.0, -2.0 * std::numbers::pi * double(m) / double(n));
  }
  std::map<std::int64_t, double> power;  // by element, only the bins the measurement reads
  const auto at = [&](std::int64_t bin) {
    const std::int64_t k = ((bin % n) + n) % n;
    if (auto it = power.find(k); it != power.end()) return it->second;
    double sum = 0.0;
    for (std::int64_t chunk = 0; chunk < chunks; ++chunk) {
      std::complex<double> x = 0.0;
      for (std::int64_t m = 0; m < n; ++m) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(m) / double(n));
        const Complex& s = run[static_cast<std::size_t>(chunk * n + m)];
        x += w * std::complex<double>(s.real(), s.imag()) * twiddle[(k * m) % n];
      }
      sum += std::norm(x);
    }
    return power[k] = sum;
  };
  Reference r;
  for (std::int64_t j = -v; j <= v; ++j) r.noise_window.push_back(at(centre + j));
  std::vector<double> window = r.noise_window;
  std::nth_element(window.begin(), window.begin() + v, window.end());
  const double noise = std::max(window[v] / 0.958, 1e-12);
  double best = 0.0;
  std::int64_t k_best = 0;
  for (std::int64_t k = -h; k <= h; ++k) {
    double box = 0.0;
    for (std::int64_t j = -i; j <= i; ++j) box += at(centre + k + j);
    if (box > best) best = box, k_best = k;
  }
  double sum_e = 0.0, sum_je = 0.0;
  for (std::int64_t j = -i; j <= i; ++j) {
    const double excess = std::max(at(centre + k_best + j) - noise, 0.0);
    sum_e += excess;
    sum_je += double(j) * excess;
  }
  r.snr_lin = 1.0 + 0.4 * (best / double(2 * i + 1) / noise - 1.0);
  r.offset_hz = e.bin_hz * (double(k_best) + (sum_e > 0.0 ? sum_je / sum_e : 0.0));
  for (std::int64_t l = -c; l <= c; ++l) r.display.push_back(0.7 + 0.3 * at(centre + l) / noise);
  return r;
}

// Rates where the noise window crosses the end of the FFT array (300 kS/s) and where
// it does not, with the carrier inside the search and at its outer boxes: a carrier
// just beyond the reach of box +H (or -H) is seen only by that box.
TEST(Engine, FirstBlockMatchesAReferenceWorkedOutFromTheDefinition) {
  for (double fs : {300'000.0, 1'024'000.0, 2'400'000.0}) {
    Engine probe(fs);
    const double reach_hz = probe.bin_hz * double(probe.search_half + probe.box_half + 1);
    for (double offset : {600.0, -2100.0, reach_hz, -reach_hz}) {
      Engine e(fs);
      const auto run = tone_in_noise(fs, 4 * e.fft_len, -fs / 4 + offset, 0.05, 1e-3, 9);
      const Reference r = reference_first_block(e, run);
      const Measurement m = e.process(run);
      const std::string what = fmt::format("{} S/s, carrier {:+.0f} Hz", fs, offset);
      for (std::size_t j = 0; j < r.noise_window.size(); ++j) {
        const double p = e.power_at(e.center_bin - e.noise_half + std::int64_t(j));
        ASSERT_NEAR(p, r.noise_window[j], 1e-3 * r.noise_window[j]) << what << ", bin " << j;
      }
      EXPECT_NEAR(e.snr_lin, r.snr_lin, 2e-3 * r.snr_lin) << what;
      EXPECT_NEAR(m.offset_hz, r.offset_hz, 0.1 * e.bin_hz) << what;
      ASSERT_EQ(e.display.size(), r.display.size());
      for (std::size_t l = 0; l < r.display.size(); ++l) {
        ASSERT_NEAR(e.display[l], r.display[l], 2e-3 * r.display[l]) << what << ", element " << l;
      }
    }
  }
}

TEST(Engine, MedianInTotalOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> values;
    float median;
  };
  const Case cases[] = {
      {{5.0f, 1.0f, 4.0f, 2.0f, 3.0f}, 3.0f},
      {{1.0f, nan, 2.0f, nan, 3.0f}, 3.0f},  // NaNs sort above everything
      {{nan, nan, nan, 1.0f, 2.0f}, nan},
      {{-nan, -nan, 7.0f, -inf, 8.0f}, -inf},  // negative NaNs below -inf
      {{-0.0f, -0.0f, -0.0f, 0.0f, -0.0f, 0.0f, 0.0f}, -0.0f},
      {{0.0f, 0.0f, -0.0f, 0.0f, -0.0f, -0.0f, 0.0f}, 0.0f},
  };
  for (const auto& c : cases) {
    auto values = c.values;
    const float m = total_order_median(values);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(m) & 0x80000000u,
              std::bit_cast<std::uint32_t>(c.median) & 0x80000000u);
    if (std::isnan(c.median)) {
      EXPECT_TRUE(std::isnan(m));
    } else {
      EXPECT_EQ(m, c.median);
    }
  }
}

// A smoothing state that has become NaN (the fields are open to the owning loop) reads as
// the -60 dB floor, never as NaN.
TEST(Engine, NotANumberReadsAsTheLogarithmFloor) {
  Engine e(1'024'000);
  e.snr_lin = std::numeric_limits<float>::quiet_NaN();
  std::fill(e.display.begin(), e.display.end(), std::numeric_limits<float>::quiet_NaN());
  const Measurement m = e.process({});
  EXPECT_EQ(m.snr_db, -60.0f);
  for (float v : m.spectrum) ASSERT_EQ(v, -60.0f);
}

TEST(Engine, ShortRunsContributeNothing) {
  for (std::size_t len : {std::size_t{0}, std::size_t{4095}}) {
    Engine e(1'024'000);
    e.snr_lin = 2.0f;
    e.display[0] = 1e-6f;
    std::vector<Complex> run(len, Complex(0.5f, 0.5f));
    Measurement m = e.process(run);
    EXPECT_EQ(m.offset_hz, 0.0f);
    EXPECT_FLOAT_EQ(e.snr_lin, 1.2f);
    EXPECT_FLOAT_EQ(m.snr_db, 10.0f * std::log10(1.2f));
    EXPECT_FLOAT_EQ(e.display[1], 0.7f);
    EXPECT_FLOAT_EQ(m.spectrum[1], 10.0f * std::log10(0.7f));
    EXPECT_EQ(m.spectrum[0], -60.0f);  // fell below the floor
  }
}

TEST(Engine, OnlyWholeChunksCount) {
  const double fs = 1'024'000;
  auto run = tone_in_noise(fs, 4096 * 5 / 2, -fs / 4 + 900.0, 0.02, 1e-3, 7);
  Engine a(fs), b(fs);
  Measurement ma = a.process(run);
  Measurement mb = b.process(std::span<const Complex>(run.data(), 2 * 4096));
  EXPECT_EQ(ma.snr_db, mb.snr_db);
  EXPECT_EQ(ma.offset_hz, mb.offset_hz);
  EXPECT_EQ(ma.spectrum, mb.spectrum);
}

// An impulse in the middle of a chunk has a flat spectrum, so every box sum in the
// search is the same: the lowest position must win, and with no bin above the noise
// the offset is exactly k* bins.
TEST(Engine, EqualBoxSumsKeepTheLowestPosition) {
  Engine e(1'024'000);
  std::vector<Complex> run(4096, Complex(0.0f, 0.0f));
  run[2048] = Complex(1.0f, 0.0f);
  Measurement m = e.process(run);
  EXPECT_EQ(m.offset_hz, -32.0f * 250.0f);
}

TEST(Engine, FirstBlockStartsFromZeroDecibels) {
  const double fs = 2'400'000;
  auto block = tone_in_noise(fs, 4 * 8192, -fs / 4 - 1000.0, 0.02, 1e-3, 3);
  Engine settled(fs);
  for (int i = 0; i < 80; ++i) settled.process(block);
  const double level = settled.snr_lin;  // identical blocks converge to the block's level

  Engine fresh(fs);
  Measurement first = fresh.process(block);
  EXPECT_NEAR(first.snr_db, 10.0 * std::log10(1.0 + 0.4 * (level - 1.0)), 1e-3);

  // A reset puts the smoothing back to the state of a fresh engine.
  settled.reset_smoothing();
  Measurement again = settled.process(block);
  EXPECT_EQ(again.snr_db, first.snr_db);
  EXPECT_EQ(again.spectrum, first.spectrum);
}

// A float receiver can deliver a NaN, and huge samples overflow the power. Such a block
// must leave the smoothing as it was: the engine then measures the next good block
// exactly as one that never saw the bad ones.
TEST(Engine, NonFiniteBlocksLeaveTheSmoothingAlone) {
  const double fs = 1'024'000;
  const auto good = tone_in_noise(fs, 8 * 4096, -fs / 4 + 600.0, 0.05, 1e-3, 21);
  auto nan_sample = good;
  nan_sample[5000] = Complex(std::nanf(""), 0.0f);
  auto infinite = good;
  infinite[7] = Complex(std::numeric_limits<float>::infinity(), 0.0f);
  auto overflowing = good;
  for (auto& s : overflowing) s *= 1e30f;  // finite samples, power beyond the float range

  Engine clean(fs), hit(fs);
  Measurement before;
  for (int i = 0; i < 3; ++i) {
    before = clean.process(good);
    hit.process(good);
  }
  for (const auto* bad : {&nan_sample, &infinite, &overflowing}) {
    const Measurement m = hit.process(*bad);
    EXPECT_EQ(m.snr_db, before.snr_db);
    EXPECT_EQ(m.offset_hz, before.offset_hz);
    EXPECT_EQ(m.spectrum, before.spectrum);
  }
  const Measurement expected = clean.process(good);
  const Measurement after = hit.process(good);
  EXPECT_EQ(after.snr_db, expected.snr_db);
  EXPECT_EQ(after.offset_hz, expected.offset_hz);
  EXPECT_EQ(after.spectrum, expected.spectrum);
  EXPECT_TRUE(std::isfinite(after.snr_db));
}

}  // namespace
}  // namespace tarnvik
