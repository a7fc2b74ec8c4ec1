#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/meter_shared.hpp"

namespace tarnvik {

// The on/off flag of the level tone: written by the UI thread, read by the audio
// callback, both relaxed.
using ToneFlag = std::atomic<bool>;
static_assert(ToneFlag::is_always_lock_free);

// Oscillator state of the level tone, owned by the audio callback once the stream
// exists. Pitch follows the measured level over three octaves, 250 Hz at 0 dB to
// 2 kHz at 20 dB; pitch and amplitude glide once per frame so nothing ever steps.
struct ToneState {
  static constexpr float BASE_PITCH_HZ = 250.0f;
  static constexpr float PITCH_OCTAVES = 3.0f;
  static constexpr float LEVEL_SPAN_DB = 20.0f;
  static constexpr float ON_AMPLITUDE = 0.25f;
  static constexpr float SMOOTHING = 0.002f;
  static constexpr float TWO_PI = 6.2831855f;
  static constexpr float I16_FULL_SCALE = 32767.0f;

  ToneState(std::shared_ptr<const MeterShared> shared, std::shared_ptr<const ToneFlag> enabled,
            float sample_rate_hz, unsigned channels)
      : shared(std::move(shared)),
        enabled(std::move(enabled)),
        sample_rate_hz(sample_rate_hz),
        channels(channels) {}

  std::shared_ptr<const MeterShared> shared;
  std::shared_ptr<const ToneFlag> enabled;
  float pitch_hz = BASE_PITCH_HZ;
  float amplitude = 0.0f;
  float phase = 0.0f;  // radians, 0 to 2π
  float sample_rate_hz;
  // Samples per frame. A count of 0 is treated as 1 (every sample its own frame), so
  // the callbacks always make progress.
  unsigned channels;
};

// Fill an interleaved buffer completely, the same value in every channel of a frame;
// a trailing shorter chunk counts as one more frame. Real-time safe: no lock, no
// allocation, no formatting.
void tone_callback_f32(ToneState& state, std::span<float> out);
void tone_callback_i16(ToneState& state, std::span<std::int16_t> out);

// A float sample as a signed 16-bit sample: scaled to 32767, limited, fraction dropped,
// NaN as 0.
std::int16_t tone_sample_to_i16(float s);

}  // namespace tarnvik
