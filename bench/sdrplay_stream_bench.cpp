#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "devices/sample_fifo.hpp"
#include "devices/sdrplay/sdrplay_stream.hpp"

namespace {

// One API packet through the SDRplay stream callback into a one-second ring at
// 2,000,000 S/s: conversion, both locks and the push. The reader keeps up.
void BM_SdrplayPacketIntoRing(benchmark::State& state) {
  const auto packet = static_cast<unsigned int>(state.range(0));
  std::vector<short> xi(packet, 1200);
  std::vector<short> xq(packet, -800);
  auto fifo = std::make_shared<tarnvik::SampleFifo>(2'000'000);
  auto context = tarnvik::sdrplay_stream_context(nullptr, nullptr);
  context->sink = [fifo](std::span<const tarnvik::Complex> run) { fifo->push(run); };
  for (auto _ : state) {
    tarnvik::sdrplay_stream_callback_a(xi.data(), xq.data(), nullptr, packet, 0, context.get());
    fifo->read_pos = fifo->write_pos;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(packet));
}

}  // namespace

BENCHMARK(BM_SdrplayPacketIntoRing)->Arg(1008)->Arg(8192);
