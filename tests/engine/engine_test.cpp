#include "engine/engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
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

// The level of a tone of amplitude A in complex noise of power s2: the box of 2I+1
// bins holds the whole tone (A^2 * N * sum(w^2)) plus its share of noise, and the
// noise per bin is s2 * sum(w^2). With sum(w^2) = 3N/8 that gives
// level = A^2 * N / ((2I+1) * s2) + 1. The median of a sum of eight periodograms sits
// at 0.959 of their mean, which the 0.958 correction cancels to within 0.1 %.
TEST(Engine, LevelMatchesToneAndNoisePowers) {
  const double fs = 1'024'000;
  for (double amp : {0.003, 0.01, 0.05}) {
    Engine e(fs);
    const double s2 = 0.01;
    const double expected = amp * amp * 4096.0 / (11.0 * s2) + 1.0;
    Measurement m;
    for (unsigned blk = 0; blk < 40; ++blk) {
      m = e.process(tone_in_noise(fs, 8 * 4096, -fs / 4 + 250.0, amp, s2, 100 + blk));
    }
    EXPECT_NEAR(m.snr_db, 10.0 * std::log10(expected), 0.5) << amp;
    // Away from the carrier the display shows the noise at about 0 dB.
    EXPECT_NEAR(m.spectrum[0], 0.0, 1.5);
  }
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

}  // namespace
}  // namespace tarnvik
