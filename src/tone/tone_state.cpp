#include "tone/tone_state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnvik {
namespace {

// One frame: glide pitch and amplitude towards the current targets, advance the
// phase with the new pitch, and return the sample value.
inline float next_frame(ToneState& st) {
  float level = st.shared->get_level();
  // A NaN level counts as 0 dB; left through it would stick in the glide for good.
  level = level > 0.0f ? std::min(level, ToneState::LEVEL_SPAN_DB) : 0.0f;
  const float target_pitch =
      std::exp2(level * ToneState::PITCH_OCTAVES / ToneState::LEVEL_SPAN_DB) *
      ToneState::BASE_PITCH_HZ;
  const float target_amplitude =
      st.enabled->load(std::memory_order_relaxed) ? ToneState::ON_AMPLITUDE : 0.0f;

  st.pitch_hz = (target_pitch - st.pitch_hz) * ToneState::SMOOTHING + st.pitch_hz;
  st.amplitude = (target_amplitude - st.amplitude) * ToneState::SMOOTHING + st.amplitude;
  // Decayed into the subnormal range it is silence; there the glide would stall and
  // every multiplication take the slow path for as long as the tone stays muted.
  if (st.amplitude < std::numeric_limits<float>::min()) st.amplitude = 0.0f;

  st.phase = st.phase + (st.pitch_hz * ToneState::TWO_PI) / st.sample_rate_hz;
  if (st.phase > ToneState::TWO_PI) st.phase -= ToneState::TWO_PI;

  return std::sin(st.phase) * st.amplitude;
}

template <typename Sample, typename Convert>
inline void fill(ToneState& st, std::span<Sample> out, Convert convert) {
  const std::size_t frame = std::max(st.channels, 1u);
  Sample* p = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    const std::size_t n = std::min(frame, left);
    const Sample v = convert(next_frame(st));
    for (std::size_t c = 0; c < n; ++c) p[c] = v;
    p += n;
    left -= n;
  }
}

}  // namespace

std::int16_t tone_sample_to_i16(float s) {
  const float v = s * ToneState::I16_FULL_SCALE;
  if (std::isnan(v)) return 0;
  return static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

void tone_callback_f32(ToneState& state, std::span<float> out) {
  fill(state, out, [](float s) { return s; });
}

void tone_callback_i16(ToneState& state, std::span<std::int16_t> out) {
  fill(state, out, tone_sample_to_i16);
}

}  // namespace tarnvik
