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

void sdrplay_stream_samples(const short* xi, const short* xq, unsigned int num_samples,
                            void* context) {
  if (xi == nullptr || xq == nullptr || context == nullptr) return;
  auto& stream = *static_cast<SdrplayStreamContext*>(context);

  std::lock_guard buffer_guard(stream.buffer_lock);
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
  // The API keeps reporting the overload until it is acknowledged.
  stream.api->sdrplay_api_Update(stream.dev, tuner, sdrplay_api_Update_Ctrl_OverloadMsgAck,
                                 sdrplay_api_Update_Ext1_None);
}

}  // namespace tarnvik
