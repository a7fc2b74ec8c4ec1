#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "engine/engine.hpp"

namespace {

using tarnvik::Complex;

// Block length as the receiver loop cuts it: k whole FFTs covering about 30 ms.
std::size_t block_len(double fs, std::uint64_t n) {
  const double k = std::max(std::round(0.03 * fs / static_cast<double>(n)), 2.0);
  return static_cast<std::size_t>(k) * n;
}

std::vector<Complex> noisy_block(std::size_t len) {
  std::mt19937 rng(5);
  std::normal_distribution<float> g(0.0f, 0.1f);
  std::vector<Complex> v(len);
  for (auto& s : v) s = Complex(g(rng), g(rng));
  return v;
}

void BM_EngineProcess(benchmark::State& state) {
  const double fs = static_cast<double>(state.range(0));
  tarnvik::Engine e(fs);
  auto block = noisy_block(block_len(fs, e.fft_len));
  for (auto _ : state) {
    auto m = e.process(block);
    benchmark::DoNotOptimize(m.snr_db);
  }
  const double block_seconds = static_cast<double>(block.size()) / fs;
  state.counters["block_ms"] = block_seconds * 1e3;
  state.counters["fft_len"] = static_cast<double>(e.fft_len);
}

// The same chunks copied into one buffer and transformed there, nothing else: the
// floor process() is measured against (a plain in-place transform planned the same way).
void BM_BareFft(benchmark::State& state) {
  const double fs = static_cast<double>(state.range(0));
  const std::size_t n = tarnvik::engine_fft_len(fs);
  auto buffer = tarnvik::make_fft_buffer(n);
  tarnvik::FftPlan plan(buffer.get(), n);
  auto block = noisy_block(block_len(fs, n));
  for (auto _ : state) {
    for (std::size_t start = 0; start + n <= block.size(); start += n) {
      std::copy_n(block.data() + start, n, buffer.get());
      plan.execute();
    }
    benchmark::DoNotOptimize(buffer.get());
  }
}

// Engine::process against that floor, both timed in turns within one loop, so that the
// changing load of a shared machine falls on both alike. The iteration time is the
// engine's; "ratio" is the engine's total time over the bare transforms' total.
void BM_EngineOverBareFft(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const double fs = static_cast<double>(state.range(0));
  tarnvik::Engine e(fs);
  const std::size_t n = e.fft_len;
  auto buffer = tarnvik::make_fft_buffer(n);
  tarnvik::FftPlan plan(buffer.get(), n);
  auto block = noisy_block(block_len(fs, n));
  std::chrono::duration<double> engine_time{0}, bare_time{0};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto m = e.process(block);
    benchmark::DoNotOptimize(m.snr_db);
    const auto t1 = Clock::now();
    for (std::size_t start = 0; start + n <= block.size(); start += n) {
      std::copy_n(block.data() + start, n, buffer.get());
      plan.execute();
    }
    benchmark::DoNotOptimize(buffer.get());
    const auto t2 = Clock::now();
    engine_time += t1 - t0;
    bare_time += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["ratio"] = engine_time.count() / bare_time.count();
}

void BM_EngineConstruction(benchmark::State& state) {
  const double fs = static_cast<double>(state.range(0));
  for (auto _ : state) {
    tarnvik::Engine e(fs);
    benchmark::DoNotOptimize(e.window.data());
  }
  state.counters["fft_len"] = static_cast<double>(tarnvik::engine_fft_len(fs));
}

}  // namespace

BENCHMARK(BM_EngineProcess)
    ->Arg(1'024'000)
    ->Arg(2'400'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareFft)
    ->Arg(1'024'000)
    ->Arg(2'400'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineOverBareFft)
    ->Arg(1'024'000)
    ->Arg(2'400'000)
    ->Arg(10'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineConstruction)
    ->Arg(250'000)
    ->Arg(1'024'000)
    ->Arg(2'400'000)
    ->Arg(3'000'000)
    ->Arg(10'000'000)
    ->Arg(16'000'000)
    ->Arg(20'000'000)
    ->Unit(benchmark::kMicrosecond);

namespace {
// The per-block work that does not depend on the number of chunks (median, peak
// search, display), measured on the power summed from a real block.
void BM_EngineFixedPart(benchmark::State& state) {
  const double fs = static_cast<double>(state.range(0));
  tarnvik::Engine e(fs);
  e.process(noisy_block(block_len(fs, e.fft_len)));
  for (auto _ : state) {
    auto m = e.measure_power();
    benchmark::DoNotOptimize(m.snr_db);
  }
}
}  // namespace
BENCHMARK(BM_EngineFixedPart)
    ->Arg(1'024'000)
    ->Arg(2'400'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMicrosecond);
