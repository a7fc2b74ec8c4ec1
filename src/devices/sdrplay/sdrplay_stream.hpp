#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "devices/sample.hpp"
#include "devices/sample_sink.hpp"
#include "devices/sdrplay/sdrplay_api.hpp"
#include "devices/sdrplay/sdrplay_lib.hpp"

namespace tarnvik {

// What the API's stream and event callbacks work with: handed to sdrplay_api_Init as the
// callback context and kept alive until sdrplay_api_Uninit has returned.
//
// Lock order, the only nesting there is: buffer_lock, then sink_lock, then the ring lock
// inside the sink.
struct SdrplayStreamContext {
  std::shared_ptr<const SdrplayApi> api;  // for the overload acknowledgement

  std::mutex sink_lock;
  std::optional<SampleSink> sink;

  // Conversion buffer, reused for every packet; it only grows when a packet is larger
  // than any before.
  std::mutex buffer_lock;
  std::vector<Complex> buffer;

  sdrplay_api_HandleT dev = nullptr;
};

inline constexpr std::size_t SDRPLAY_BUFFER_START = 4096;

// A context for the device handle, with an empty sink slot and a buffer for 4,096 samples.
std::unique_ptr<SdrplayStreamContext> sdrplay_stream_context(std::shared_ptr<const SdrplayApi> api,
                                                             sdrplay_api_HandleT dev);

// One packet of 16-bit I/Q: scaled to full scale 1 and handed to the sink in one call.
// Null sample pointers or a null context deliver nothing.
void sdrplay_stream_samples(const short* xi, const short* xq, unsigned int num_samples,
                            void* context);

// The callbacks given to sdrplay_api_Init. Both tuners deliver into the same buffer and sink.
void sdrplay_stream_callback_a(short* xi, short* xq, sdrplay_api_StreamCbParamsT* params,
                               unsigned int num_samples, unsigned int reset, void* context);
void sdrplay_stream_callback_b(short* xi, short* xq, sdrplay_api_StreamCbParamsT* params,
                               unsigned int num_samples, unsigned int reset, void* context);
// Acknowledges a power-overload change for the tuner that reported it; ignores the rest.
void sdrplay_event_callback(sdrplay_api_EventT event_id, sdrplay_api_TunerSelectT tuner,
                            sdrplay_api_EventParamsT* params, void* context);

}  // namespace tarnvik
