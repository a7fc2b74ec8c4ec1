/*
 * Tests how SDRplay stream callbacks turn 16-bit I/Q packets into Complex runs for a context's
 * sink, and how the event callback answers events. A Delivery collects each sink call, and
 * context_into wires a context to it. The tests cover scaling, null input, reuse of the sample
 * buffer, limits on packet size, and which event leads to an sdrplay_api_Update call.
 */
#include "devices/sdrplay/sdrplay_stream.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tarnvik {
namespace {

struct Delivery {
  std::vector<std::vector<Complex>> runs;
  // The addresses show whether two deliveries came from the same stream buffer.
  std::vector<const Complex*> where;  // the buffer each run came from
};

// The sink captures d by reference, so d must outlive every callback made through the context.
std::unique_ptr<SdrplayStreamContext> context_into(Delivery& d) {
  auto context = sdrplay_stream_context(nullptr, nullptr);
  // Each run is copied here because the span points into the stream's buffer, which the next
  // packet overwrites.
  context->sink = [&d](std::span<const Complex> run) {
    d.runs.emplace_back(run.begin(), run.end());
    d.where.push_back(run.data());
  };
  return context;
}

TEST(SdrplayStream, ScalesEachPacketIntoOneSinkCall) {
  Delivery d;
  auto context = context_into(d);
  // Each short is divided by 32768: -32768 gives -1.0, 16384 gives 0.5, and 32767 gives
  // 32767/32768.
  short xi[] = {-32768, 16384, 0, 32767};
  short xq[] = {1, -16384, -1, 0};
  sdrplay_stream_callback_a(xi, xq, nullptr, 4, 1, context.get());
  // A count of 2 reads only the first two pairs, so the second run matches the start of the first.
  sdrplay_stream_callback_b(xi, xq, nullptr, 2, 0, context.get());
  ASSERT_EQ(d.runs.size(), 2u);
  EXPECT_EQ(
      d.runs[0],
      (std::vector<Complex>{
          {-1.0f, 1.0f / 32768}, {0.5f, -0.5f}, {0.0f, -1.0f / 32768}, {32767.0f / 32768, 0.0f}}));
  EXPECT_EQ(d.runs[1], (std::vector<Complex>{{-1.0f, 1.0f / 32768}, {0.5f, -0.5f}}));
}

TEST(SdrplayStream, NullPointersDeliverNothing) {
  Delivery d;
  auto context = context_into(d);
  short x[] = {1, 2};
  sdrplay_stream_callback_a(nullptr, x, nullptr, 2, 0, context.get());
  sdrplay_stream_callback_a(x, nullptr, nullptr, 2, 0, context.get());
  sdrplay_stream_callback_b(x, x, nullptr, 2, 0, nullptr);
  EXPECT_TRUE(d.runs.empty());

  // An empty sink slot takes the packet without a call.
  context->sink.reset();
  sdrplay_stream_callback_a(x, x, nullptr, 2, 0, context.get());
}

TEST(SdrplayStream, BufferIsReusedAndGrowsOnlyForALargerPacket) {
  Delivery d;
  auto context = context_into(d);
  std::vector<short> xi(6000, 100);
  std::vector<short> xq(6000, -100);
  // 100, 4096 and 1 fit the starting room. 5000 grows the buffer, later 4096 and 5000 reuse the
  // grown one, and 0 still makes one empty call.
  for (unsigned int n : {100u, 4096u, 1u, 5000u, 4096u, 5000u, 0u}) {
    sdrplay_stream_samples(xi.data(), xq.data(), n, context.get());
  }
  ASSERT_EQ(d.runs.size(), 7u);
  EXPECT_EQ(d.runs[3].size(), 5000u);
  EXPECT_EQ(d.runs[6].size(), 0u);
  EXPECT_EQ(d.where[1], d.where[0]) << "room for 4,096 samples from the start";
  EXPECT_EQ(d.where[2], d.where[0]);
  EXPECT_EQ(d.where[4], d.where[3]) << "kept after growing";
  EXPECT_EQ(d.where[5], d.where[3]);
}

TEST(SdrplayStream, CountBeyondAnyPacketDeliversNothing) {
  Delivery d;
  auto context = context_into(d);
  std::vector<short> x(SDRPLAY_MAX_PACKET + 1, 7);
  // Both counts above SDRPLAY_MAX_PACKET are dropped. Only the exact maximum is delivered.
  for (unsigned int n : {SDRPLAY_MAX_PACKET + 1, 0xFFFFFFFBu, SDRPLAY_MAX_PACKET}) {
    sdrplay_stream_samples(x.data(), x.data(), n, context.get());
  }
  ASSERT_EQ(d.runs.size(), 1u);
  EXPECT_EQ(d.runs[0].size(), SDRPLAY_MAX_PACKET);
}

struct UpdateCall {
  sdrplay_api_HandleT dev;
  sdrplay_api_TunerSelectT tuner;
  unsigned int reason;
  unsigned int reason_ext1;
};
// This is a global because record_update is stored as a plain function pointer and cannot capture
// state. Each test clears it first.
std::vector<UpdateCall> UPDATES;

sdrplay_api_ErrT record_update(sdrplay_api_HandleT dev, sdrplay_api_TunerSelectT tuner,
                               sdrplay_api_ReasonForUpdateT reason,
                               sdrplay_api_ReasonForUpdateExtension1T reason_ext1) {
  UPDATES.push_back(
      {dev, tuner, static_cast<unsigned>(reason), static_cast<unsigned>(reason_ext1)});
  return sdrplay_api_Success;
}

TEST(SdrplayStream, OnlyAPowerOverloadIsAcknowledged) {
  UPDATES.clear();
  auto api = std::make_shared<SdrplayApi>();
  api->sdrplay_api_Update = record_update;
  int device = 0;
  auto context = sdrplay_stream_context(api, &device);
  sdrplay_api_EventParamsT params{};
  // A gain change, or any event without a context, makes no update call.
  sdrplay_event_callback(sdrplay_api_GainChange, sdrplay_api_Tuner_A, &params, context.get());
  sdrplay_event_callback(sdrplay_api_PowerOverloadChange, sdrplay_api_Tuner_B, &params, nullptr);
  EXPECT_TRUE(UPDATES.empty());
  sdrplay_event_callback(sdrplay_api_PowerOverloadChange, sdrplay_api_Tuner_B, &params,
                         context.get());
  ASSERT_EQ(UPDATES.size(), 1u);
  EXPECT_EQ(UPDATES[0].dev, &device);
  EXPECT_EQ(UPDATES[0].tuner, sdrplay_api_Tuner_B);
  EXPECT_EQ(UPDATES[0].reason, 0x4000000u);
  EXPECT_EQ(UPDATES[0].reason_ext1, 0u);
}

}  // namespace
}  // namespace tarnvik
