#include "devices/sdrplay/sdrplay_stream.hpp"

#include <span>

namespace tarnvik {

std::unique_ptr<SdrplayStreamContext> sdrplay_stream_context(std::shared_ptr<const SdrplayApi> api,
                                                             sdrplay_api_HandleT dev) {
  auto context = std::make_unique<SdrplayStreamContext>();
  context->api = std::move(api);
  context->buffer.reserve(SDRPLAY_BUFFER_START);
  context->dev = dev;
  return context;
}

void retire_sdrplay_stream(std::unique_ptr<SdrplayStreamContext> context) {
  if (!context) return;
  {
    std::lock_guard buffer_guard(context->buffer_lock);
    context->retired.store(true);
    std::vector<Complex>().swap(context->buffer);
    std::lock_guard sink_guard(context->sink_lock);
    context->sink.reset();
  }
  // Reachable for the leak checker, and never destroyed at exit under a callback still
  // running on the API's thread.
  static std::mutex kept_lock;
  static auto* kept = new std::vector<std::unique_ptr<SdrplayStreamContext>>();
  std::lock_guard kept_guard(kept_lock);
  kept->push_back(std::move(context));
}

void sdrplay_stream_samples(const short* xi, const short* xq, unsigned int num_samples,
                            void* context) {
  if (xi == nullptr || xq == nullptr || context == nullptr) return;
  // Never an allocation or a read that large: the API's count is not to be trusted.
  if (num_samples > SDRPLAY_MAX_PACKET) return;
  auto& stream = *static_cast<SdrplayStreamContext*>(context);

  std::lock_guard buffer_guard(stream.buffer_lock);
  if (stream.retired.load()) return;
  // Every element is overwritten below; resize only allocates beyond the largest packet yet.
  stream.buffer.resize(num_samples);
  Complex* out = stream.buffer.data();
  for (unsigned int i = 0; i < num_samples; ++i) {
    out[i] = Complex(static_cast<float>(xi[i]) / 32768.0f, static_cast<float>(xq[i]) / 32768.0f);
  }

  std::lock_guard sink_guard(stream.sink_lock);
  if (stream.sink) (*stream.sink)(std::span<const Complex>(out, num_samples));
}

void sdrplay_stream_callback_a(short* xi, short* xq, sdrplay_api_StreamCbParamsT*,
                               unsigned int num_samples, unsigned int, void* context) {
  sdrplay_stream_samples(xi, xq, num_samples, context);
}

void sdrplay_stream_callback_b(short* xi, short* xq, sdrplay_api_StreamCbParamsT*,
                               unsigned int num_samples, unsigned int, void* context) {
  sdrplay_stream_samples(xi, xq, num_samples, context);
}

void sdrplay_event_callback(sdrplay_api_EventT event_id, sdrplay_api_TunerSelectT tuner,
                            sdrplay_api_EventParamsT*, void* context) {
  if (context == nullptr || event_id != sdrplay_api_PowerOverloadChange) return;
  const auto& stream = *static_cast<const SdrplayStreamContext*>(context);
  // The device may be released already.
  if (stream.retired.load()) return;
  // The API keeps reporting the overload until it is acknowledged.
  stream.api->sdrplay_api_Update(stream.dev, tuner, sdrplay_api_Update_Ctrl_OverloadMsgAck,
                                 sdrplay_api_Update_Ext1_None);
}

}  // namespace tarnvik
