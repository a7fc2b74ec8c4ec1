#include <benchmark/benchmark.h>

#include <complex>
#include <cstring>
#include <vector>

// Baseline for the sample ring: a plain copy of one 32,768-sample run.
static void BM_MemcpyRun(benchmark::State& state) {
  const std::size_t n = 32768;
  std::vector<std::complex<float>> src(n, {0.5f, -0.25f}), dst(n);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n * sizeof(src[0]));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_MemcpyRun);
