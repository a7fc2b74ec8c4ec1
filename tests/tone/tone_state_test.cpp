#include "tone/tone_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "tone/dominant_frequency.hpp"

namespace tarnvik {
namespace {

constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_F = std::numeric_limits<float>::infinity();

// A tone state with its own level and on/off flag, as the stream would hold it.
struct Tone {
  std::shared_ptr<MeterShared> shared = std::make_shared<MeterShared>();
  std::shared_ptr<ToneFlag> enabled = std::make_shared<ToneFlag>(false);
  ToneState state;

  Tone(float level_db, bool on, float rate = 48000.0f, unsigned channels = 1)
      : state(shared, enabled, rate, channels) {
    shared->set_level(level_db);
    enabled->store(on);
  }

  std::vector<float> f32(std::size_t samples) {
    std::vector<float> out(samples, 99.0f);
    tone_callback_f32(state, out);
    return out;
  }
  std::vector<std::int16_t> i16(std::size_t samples) {
    std::vector<std::int16_t> out(samples, 999);
    tone_callback_i16(state, out);
    return out;
  }
};

TEST(ToneState, StartsAtTheBasePitchSilentAndInPhaseZero) {
  Tone t(0.0f, false, 44100.0f, 2);
  EXPECT_EQ(t.state.pitch_hz, 250.0f);
  EXPECT_EQ(t.state.amplitude, 0.0f);
  EXPECT_EQ(t.state.phase, 0.0f);
  EXPECT_EQ(t.state.sample_rate_hz, 44100.0f);
  EXPECT_EQ(t.state.channels, 2u);
}

// The first samples worked out by hand at 48 kHz, 0 dB, tone on: each frame glides the
// amplitude (0.25 · 0.002 = 0.0005, then 0.000999, 0.001497), advances the phase by
// 250 · 2π / 48000 = 0.0327249 and only then takes the sample.
TEST(ToneState, FirstSamplesComeAfterTheGlideAndThePhaseStep) {
  Tone t(0.0f, true);
  const auto out = t.f32(3);
  const double step = 250.0 * 6.2831855 / 48000.0;
  EXPECT_NEAR(out[0], std::sin(1 * step) * 0.0005, 1e-9);
  EXPECT_NEAR(out[1], std::sin(2 * step) * 0.000999, 1e-9);
  EXPECT_NEAR(out[2], std::sin(3 * step) * 0.0014970021, 1e-9);
  EXPECT_NEAR(out[0], 1.6359543e-05, 1e-10);
}

// The pitch settles on 250 Hz · 2^(3L/20) with L limited to 0..20 dB; a level that is
// not a number counts as 0 dB and must not stick in the glide.
TEST(ToneState, PitchSettlesOnTheTargetOfTheLimitedLevel) {
  struct Case {
    float level_db;
    float pitch_hz;
  };
  for (const Case& c :
       {Case{-5.0f, 250.0f}, Case{-INF_F, 250.0f}, Case{0.0f, 250.0f}, Case{10.0f, 707.10678f},
        Case{20.0f, 2000.0f}, Case{35.0f, 2000.0f}, Case{INF_F, 2000.0f}, Case{NAN_F, 250.0f}}) {
    SCOPED_TRACE(c.level_db);
    Tone t(c.level_db, true);
    if (std::isnan(c.level_db)) {
      t.shared->set_level(20.0f);  // leave the base pitch first
      t.f32(5000);
      t.shared->set_level(NAN_F);
    }
    const std::vector<float> out = t.f32(20000);
    // In single precision the glide stops once a step rounds away, some hundred ulp
    // short of the target.
    EXPECT_NEAR(t.state.pitch_hz, c.pitch_hz, c.pitch_hz * 6e-5f);
    EXPECT_GE(t.state.phase, 0.0f);
    EXPECT_LE(t.state.phase, ToneState::TWO_PI);
    for (float s : out) ASSERT_TRUE(std::isfinite(s));
  }
}

// The waveform itself oscillates at the settled pitch, at any sample rate.
TEST(ToneState, OutputOscillatesAtThePitch) {
  for (float rate : {22050.0f, 48000.0f}) {
    for (float level : {0.0f, 10.0f, 20.0f}) {
      SCOPED_TRACE(::testing::Message() << rate << " Hz, " << level << " dB");
      Tone t(level, true, rate);
      t.f32(static_cast<std::size_t>(rate));  // one second to settle
      const std::vector<float> out = t.f32(1u << 16);
      const double expected = 250.0 * std::exp2(3.0 * level / 20.0);
      EXPECT_NEAR(testing::dominant_frequency(out, rate), expected, 1.0);
    }
  }
}

TEST(ToneState, MutedFromTheStartGivesExactZeros) {
  Tone t(15.0f, false, 48000.0f, 2);
  for (int i = 0; i < 5; ++i) {
    for (float s : t.f32(4096)) ASSERT_EQ(s, 0.0f);
    for (std::int16_t s : t.i16(4096)) ASSERT_EQ(s, 0);
  }
  EXPECT_EQ(t.state.amplitude, 0.0f);
}

// On: the amplitude rises as 0.25 · (1 − 0.998^n) after n frames. Off: it shrinks by
// 0.998 per frame. No sample ever exceeds the current amplitude.
TEST(ToneState, AmplitudeGlidesOnAndOffFramebyFrame) {
  Tone t(8.0f, true, 48000.0f, 2);
  for (int n = 1; n <= 4000; ++n) {
    const std::vector<float> frame = t.f32(2);
    const double expected = 0.25 * (1.0 - std::pow(0.998, n));
    ASSERT_NEAR(t.state.amplitude, expected, 2e-6) << "frame " << n;
    ASSERT_LE(std::abs(frame[0]), t.state.amplitude);
  }
  t.enabled->store(false);
  const double start = t.state.amplitude;
  for (int k = 1; k <= 4000; ++k) {
    const std::vector<float> frame = t.f32(2);
    const double expected = start * std::pow(0.998, k);
    ASSERT_NEAR(t.state.amplitude, expected, expected * 1e-5) << "frame " << k;
    ASSERT_LE(std::abs(frame[0]), t.state.amplitude);
  }
  // Long muted, the amplitude ends at exact zero instead of lingering as a subnormal.
  t.f32(2 * 60000);
  EXPECT_EQ(t.state.amplitude, 0.0f);
  for (float s : t.f32(256)) ASSERT_EQ(s, 0.0f);
}

// Every channel of a frame carries the frame's value, a trailing shorter chunk is one
// more frame, and a zero channel count means one sample per frame. Checked against a
// mono run of the same tone, which also shows that the state carries on alike.
TEST(ToneState, FramesFillEveryChannelAndATrailingChunkIsOneFrame) {
  struct Case {
    unsigned channels;
    std::size_t samples;
  };
  for (const Case& c :
       {Case{2, 4096}, Case{2, 7}, Case{3, 10}, Case{6, 1}, Case{0, 5}, Case{8, 8}, Case{1, 9}}) {
    SCOPED_TRACE(::testing::Message() << c.channels << " channels, " << c.samples << " samples");
    const std::size_t per_frame = std::max(c.channels, 1u);
    const std::size_t frames = (c.samples + per_frame - 1) / per_frame;
    Tone mono(12.0f, true), multi(12.0f, true, 48000.0f, c.channels),
        multi16(12.0f, true, 48000.0f, c.channels);
    for (int call = 0; call < 3; ++call) {
      const std::vector<float> ref = mono.f32(frames);
      const std::vector<float> out = multi.f32(c.samples);
      const std::vector<std::int16_t> out16 = multi16.i16(c.samples);
      for (std::size_t i = 0; i < c.samples; ++i) {
        ASSERT_EQ(out[i], ref[i / per_frame]) << "sample " << i;
        ASSERT_EQ(out16[i], tone_sample_to_i16(ref[i / per_frame])) << "sample " << i;
      }
      EXPECT_EQ(multi.state.phase, mono.state.phase);
      EXPECT_EQ(multi.state.pitch_hz, mono.state.pitch_hz);
      EXPECT_EQ(multi.state.amplitude, mono.state.amplitude);
    }
  }
}

TEST(ToneState, SixteenBitPeakIs8191) {
  Tone t(20.0f, true, 48000.0f, 2);
  t.i16(96000);  // settle
  const std::vector<std::int16_t> out = t.i16(96000);
  EXPECT_EQ(*std::max_element(out.begin(), out.end()), 8191);
  EXPECT_EQ(*std::min_element(out.begin(), out.end()), -8191);
}

TEST(ToneState, SixteenBitConversionScalesLimitsAndTruncates) {
  struct Case {
    float s;
    std::int16_t expected;
  };
  for (const Case& c :
       {Case{0.0f, 0}, Case{0.25f, 8191}, Case{-0.25f, -8191}, Case{1e-6f, 0},
        Case{-0.99999f, -32766}, Case{1.0f, 32767}, Case{-1.0f, -32767}, Case{2.0f, 32767},
        Case{-2.0f, -32768}, Case{INF_F, 32767}, Case{-INF_F, -32768}, Case{NAN_F, 0}}) {
    EXPECT_EQ(tone_sample_to_i16(c.s), c.expected) << c.s;
  }
}

}  // namespace
}  // namespace tarnvik
