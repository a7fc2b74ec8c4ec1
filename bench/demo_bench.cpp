#include <benchmark/benchmark.h>

#include <vector>

#include "engine/demo_signal.hpp"
#include "engine/engine.hpp"

namespace {

using tarnvik::Complex;

// Making one demo block of 32,768 samples (32 ms of signal).
void BM_DemoSynthesis(benchmark::State& state) {
  tarnvik::DemoSignal signal;
  std::vector<Complex> block(32768);
  for (auto _ : state) {
    signal.fill(block, 0.11f);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * 32768);
}

// One whole pass of the demo loop body (synthesis, engine, hand-over) per iteration;
// the counter is the share of one core the demo costs in real time, where each block
// stands for 32 ms.
void BM_DemoLoopBlock(benchmark::State& state) {
  tarnvik::MeterShared shared;
  tarnvik::DemoSignal signal;
  tarnvik::Engine engine(tarnvik::DemoSignal::SAMPLE_RATE);
  std::vector<Complex> block(32768);
  const tarnvik::Notify nothing;
  for (auto _ : state) {
    signal.fill(block, 0.11f);
    tarnvik::publish_measurement(shared, engine.process(block), nothing);
  }
  state.counters["core_share"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 0.032,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_DemoSynthesis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoLoopBlock)->Unit(benchmark::kMillisecond);
