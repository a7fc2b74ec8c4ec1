#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "devices/sample_fifo.hpp"

namespace {

using tarnvik::Complex;
constexpr std::size_t RUN = 32768;

// Baseline for the ring: plain copies of one run into a buffer as large as the ring,
// advancing through it the same way, so both pay the same for memory traffic.
void BM_MemcpyRun(benchmark::State& state) {
  std::vector<Complex> src(RUN, {0.5f, -0.25f}), dst(1'024'000);
  std::size_t at = 0;
  for (auto _ : state) {
    const std::size_t first = std::min(RUN, dst.size() - at);
    std::memcpy(dst.data() + at, src.data(), first * sizeof(Complex));
    std::memcpy(dst.data(), src.data() + first, (RUN - first) * sizeof(Complex));
    at = (at + RUN) % dst.size();
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(RUN));
}

// A push into a one-second ring at 1,024,000 S/s; the reader keeps up, so the
// overflow rule does not fire, and runs wrap at the ring's end now and then.
void BM_SampleFifoPush(benchmark::State& state) {
  std::vector<Complex> src(RUN, {0.5f, -0.25f});
  tarnvik::SampleFifo fifo(1'024'000);
  for (auto _ : state) {
    fifo.push(src);
    fifo.read_pos = fifo.write_pos;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(RUN));
}

}  // namespace

BENCHMARK(BM_MemcpyRun);
BENCHMARK(BM_SampleFifoPush);
