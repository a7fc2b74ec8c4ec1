/*
 * Times the RTL-SDR reading path: one read of bytes turned into complex samples through the byte
 * table, first alone and then followed by a push into a SampleFifo. Both benchmarks convert the
 * same seeded random read, so their results can be compared directly.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "devices/rtlsdr/rtlsdr_stream.hpp"
#include "devices/sample_fifo.hpp"

namespace {

using tarnvik::Complex;

std::vector<unsigned char> random_read() {
  std::vector<unsigned char> bytes(tarnvik::RTLSDR_READ_BYTES);
  std::mt19937 random(7);
  // The fixed seed gives every run the same bytes, and each byte keeps only the low 8 bits of a
  // generator draw.
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

// One 64 KiB read turned into 32,768 samples: the reading thread's work per block.
void BM_RtlSdrConvertRead(benchmark::State& state) {
  const auto bytes = random_read();
  const auto table = tarnvik::make_rtlsdr_byte_table();
  std::vector<Complex> samples;
  // There are two bytes per sample. The capacity is reserved outside the timed loop.
  samples.reserve(bytes.size() / 2);
  for (auto _ : state) {
    tarnvik::convert_rtlsdr_block(table, bytes, samples);
    benchmark::DoNotOptimize(samples.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size() / 2));
}

// The same plus the sink's push into a one-second ring at 3.2 MS/s, as while streaming.
void BM_RtlSdrConvertAndPush(benchmark::State& state) {
  const auto bytes = random_read();
  const auto table = tarnvik::make_rtlsdr_byte_table();
  std::vector<Complex> samples;
  samples.reserve(bytes.size() / 2);
  tarnvik::SampleFifo fifo(3'200'000);
  for (auto _ : state) {
    tarnvik::convert_rtlsdr_block(table, bytes, samples);
    fifo.push(samples);
    // Moving the read position up to the write position empties the ring after each push, so the
    // ring never fills and only steady streaming is timed.
    fifo.read_pos = fifo.write_pos;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size() / 2));
}

}  // namespace

BENCHMARK(BM_RtlSdrConvertRead);
BENCHMARK(BM_RtlSdrConvertAndPush);
