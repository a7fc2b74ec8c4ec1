#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "tone/tone_state.hpp"

namespace {

constexpr std::size_t FRAMES = 1024;  // a typical device buffer

struct Tone {
  std::shared_ptr<tarnvik::MeterShared> shared = std::make_shared<tarnvik::MeterShared>();
  std::shared_ptr<tarnvik::ToneFlag> enabled = std::make_shared<tarnvik::ToneFlag>(true);
  tarnvik::ToneState state{shared, enabled, 48000.0f, 2};
  explicit Tone(bool on) {
    shared->set_level(12.5f);
    enabled->store(on);
  }
};

// The stereo float callback; the time per item is the time per stereo frame.
void BM_ToneCallbackF32Stereo(benchmark::State& state) {
  Tone tone(true);
  std::vector<float> buf(FRAMES * 2);
  for (auto _ : state) {
    tarnvik::tone_callback_f32(tone.state, buf);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}

void BM_ToneCallbackI16Stereo(benchmark::State& state) {
  Tone tone(true);
  std::vector<std::int16_t> buf(FRAMES * 2);
  for (auto _ : state) {
    tarnvik::tone_callback_i16(tone.state, buf);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}

// Muted for a long time, the state the tone spends most of a run in: the amplitude
// has decayed to the smallest values.
void BM_ToneCallbackF32StereoMuted(benchmark::State& state) {
  Tone tone(true);
  std::vector<float> buf(FRAMES * 2);
  for (int i = 0; i < 100; ++i) tarnvik::tone_callback_f32(tone.state, buf);
  tone.enabled->store(false);
  for (int i = 0; i < 200; ++i) tarnvik::tone_callback_f32(tone.state, buf);
  for (auto _ : state) {
    tarnvik::tone_callback_f32(tone.state, buf);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}

}  // namespace

BENCHMARK(BM_ToneCallbackF32Stereo);
BENCHMARK(BM_ToneCallbackI16Stereo);
BENCHMARK(BM_ToneCallbackF32StereoMuted);
