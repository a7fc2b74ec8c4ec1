#pragma once

#include <atomic>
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
// callback context. The API may call back after sdrplay_api_Uninit (when that failed, or
// with a packet still on its way), so a context once handed out is retired, never freed.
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

  // Set, under buffer_lock, when the receiver is done with the stream: later callbacks
  // deliver nothing and acknowledge nothing. The event callback reads it without a lock.
  std::atomic<bool> retired{false};

  sdrplay_api_HandleT dev = nullptr;
};

inline constexpr std::size_t SDRPLAY_BUFFER_START = 4096;
// More samples than any RSP packet holds (about a thousand at a time, a few thousand at
// most); a callback claiming more is a lost packet.
inline constexpr unsigned int SDRPLAY_MAX_PACKET = 65'536;

// A context for the device handle, with an empty sink slot and a buffer for 4,096 samples.
std::unique_ptr<SdrplayStreamContext> sdrplay_stream_context(std::shared_ptr<const SdrplayApi> api,
                                                             sdrplay_api_HandleT dev);

// Ends the stream for the receiver: waits for a packet being converted, then drops the
// buffer and the sink (and with it the ring). The emptied context is kept for the rest of
// the process, as the API may still call back with it.
void retire_sdrplay_stream(std::unique_ptr<SdrplayStreamContext> context);

// One packet of 16-bit I/Q: scaled to full scale 1 and handed to the sink in one call.
// Null sample pointers, a null or retired context, or more than SDRPLAY_MAX_PACKET
// samples deliver nothing.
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
