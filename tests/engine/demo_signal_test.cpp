#include "engine/demo_signal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <vector>

#include "engine/engine.hpp"

namespace tarnvik {
namespace {

TEST(DemoSignal, RunsRepeatSampleForSample) {
  DemoSignal a, b;
  std::vector<Complex> x(10'000), y(10'000);
  a.fill(x, 0.1f);
  b.fill(y, 0.1f);
  EXPECT_EQ(x, y);
  for (const Complex& s : x) ASSERT_TRUE(std::isfinite(s.real()) && std::isfinite(s.imag()));
}

TEST(DemoSignal, UniformDrawsAreTopBitsOfTheGenerator) {
  DemoSignal s;
  std::uint64_t x = DemoSignal::SEED;
  for (int i = 0; i < 1000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const float u = s.uniform();
    ASSERT_EQ(u, static_cast<float>(x >> 40) / 16777216.0f);
    ASSERT_GE(u, 0.0f);
    ASSERT_LT(u, 1.0f);
  }
}

// With a strong carrier the noise is negligible, so each sample shows the carrier's
// sign. Sign changes may only happen on sample numbers that are multiples of 853,
// counted from 1 across blocks of any length.
TEST(DemoSignal, SymbolDecisionsFallOnEvery853rdSample) {
  DemoSignal s;
  std::vector<Complex> all;
  for (std::size_t len : {100u, 752u, 1u, 3000u, 4096u, 20000u}) {
    std::vector<Complex> part(len);
    s.fill(part, 1000.0f);
    all.insert(all.end(), part.begin(), part.end());
  }
  const std::complex<float> step = std::polar(1.0f, -1.5671148f);
  int flips = 0;
  for (std::size_t i = 1; i < all.size(); ++i) {
    const std::uint64_t number = i + 1;  // sample numbers start at 1
    const float turn = std::real(all[i] * std::conj(all[i - 1] * step)) / 1e6f;
    const bool flipped = turn < 0.0f;
    if (number % 853 != 0) {
      ASSERT_FALSE(flipped) << "sample " << number;
    }
    flips += flipped;
  }
  EXPECT_GT(flips, 5);  // about half of the 32 decisions
  EXPECT_EQ(s.next_sample_number(), all.size() + 1);
}

// The first samples of every run, worked out in single precision from the generator
// (xorshift 13/7/17, top 24 bits, Box-Muller cosine branch, noise 0.7) at amplitude 0.11.
TEST(DemoSignal, FirstSamplesOfARun) {
  DemoSignal s;
  std::vector<Complex> x(4);
  s.fill(x, 0.11f);
  const Complex golden[4] = {{0.64523536f, -1.04630244f},
                             {0.15454583f, 1.16755140f},
                             {0.17568843f, 0.44459265f},
                             {-0.51981694f, -0.00585496f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(x[i].real(), golden[i].real(), 2e-6f) << i;
    EXPECT_NEAR(x[i].imag(), golden[i].imag(), 2e-6f) << i;
  }
}

TEST(DemoSignal, AmplitudeSwingsBetweenItsBounds) {
  EXPECT_FLOAT_EQ(DemoSignal::amplitude_at(0.0), 0.11f);
  EXPECT_NEAR(DemoSignal::amplitude_at(M_PI / 2 / 0.45), 0.18f, 1e-6);
  EXPECT_NEAR(DemoSignal::amplitude_at(3 * M_PI / 2 / 0.45), 0.04f, 1e-6);
}

// One whole amplitude cycle (about 14 s of signal), run without the pause between
// blocks: the offset stays at +600 Hz and the level follows the amplitude.
TEST(DemoLoop, MeasuresTheCarrierAndFollowsTheAmplitude) {
  MeterShared shared;
  auto [sender, receiver] = make_channel<MeterCommand>();
  std::vector<float> levels, offsets;
  const Notify collect = [&] {
    auto m = shared.take_latest();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->spectrum.size(), 201u);
    levels.push_back(m->snr_db);
    offsets.push_back(m->offset_hz);
    if (levels.size() == 440) sender.send(MeterCommand{MeterCommand::Stop{}});
  };
  auto failure = run_demo_loop(shared, receiver, collect, std::chrono::milliseconds(0));
  EXPECT_FALSE(failure.has_value());
  ASSERT_EQ(levels.size(), 440u);
  auto running = meter_status(shared);
  ASSERT_TRUE(running.running());
  EXPECT_EQ(*running.running(), (MeterStatus::Running{"Demo", {}, 0}));

  // The carrier flips its sign about 1200 times a second, which spreads it over a few
  // hundred hertz, so single blocks scatter by up to a few bins; the centre of the
  // scatter is the carrier.
  std::vector<float> sorted(offsets.begin() + 5, offsets.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_NEAR(sorted[sorted.size() / 2], 600.0f, 30.0f);
  EXPECT_NEAR(std::accumulate(sorted.begin(), sorted.end(), 0.0) / sorted.size(), 600.0, 30.0);
  EXPECT_GT(sorted[sorted.size() / 10], 600.0f - 250.0f);
  EXPECT_LT(sorted[sorted.size() * 9 / 10], 600.0f + 250.0f);
  // Correlation of the level with the amplitude of each block.
  std::vector<double> amp(levels.size());
  for (std::size_t i = 0; i < amp.size(); ++i) amp[i] = DemoSignal::amplitude_at(0.032 * i);
  auto mean = [](const auto& v) { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); };
  const double ma = mean(amp), ml = mean(levels);
  double sab = 0, saa = 0, sbb = 0;
  for (std::size_t i = 0; i < amp.size(); ++i) {
    sab += (amp[i] - ma) * (levels[i] - ml);
    saa += (amp[i] - ma) * (amp[i] - ma);
    sbb += (levels[i] - ml) * (levels[i] - ml);
  }
  EXPECT_GT(sab / std::sqrt(saa * sbb), 0.9);
  const auto [lo, hi] = std::minmax_element(levels.begin(), levels.end());
  EXPECT_GT(*hi - *lo, 6.0f);
}

// Retune resets the smoothing: the block after it measures exactly as a fresh engine
// would. Gain and bias commands change nothing.
TEST(DemoLoop, RetuneResetsSmoothingAndGainBiasAreIgnored) {
  MeterShared shared;
  auto [sender, receiver] = make_channel<MeterCommand>();
  std::vector<Measurement> got;
  const Notify collect = [&] {
    got.push_back(*shared.take_latest());
    if (got.size() == 3) {
      sender.send(MeterCommand{MeterCommand::SetGain{7}});
      sender.send(MeterCommand{MeterCommand::SetBias{true}});
    }
    if (got.size() == 5) sender.send(MeterCommand{MeterCommand::Retune{1541.45e6}});
    if (got.size() == 6) sender.send(MeterCommand{MeterCommand::Stop{}});
  };
  run_demo_loop(shared, receiver, collect, std::chrono::milliseconds(0));
  ASSERT_EQ(got.size(), 6u);

  // Replay the same signal: the gain and bias commands must not have disturbed it.
  DemoSignal signal;
  Engine smooth(DemoSignal::SAMPLE_RATE);
  std::vector<Complex> block(32768);
  for (int i = 0; i < 6; ++i) {
    signal.fill(block, DemoSignal::amplitude_at(0.032 * i));
    if (i == 5) {
      Engine fresh(DemoSignal::SAMPLE_RATE);
      EXPECT_EQ(got[5].snr_db, fresh.process(block).snr_db);
    } else {
      EXPECT_EQ(got[i].snr_db, smooth.process(block).snr_db) << i;
    }
  }
  EXPECT_TRUE(meter_status(shared).running());
}

TEST(DemoLoop, StopAsFirstCommandEndsBeforeAnyBlock) {
  MeterShared shared;
  auto [sender, receiver] = make_channel<MeterCommand>();
  sender.send(MeterCommand{MeterCommand::Stop{}});
  sender.send(MeterCommand{MeterCommand::Retune{1.0}});
  int notified = 0;
  EXPECT_FALSE(run_demo_loop(shared, receiver, [&] { ++notified; }).has_value());
  EXPECT_EQ(notified, 0);
  EXPECT_FALSE(shared.take_latest().has_value());
}

}  // namespace
}  // namespace tarnvik
