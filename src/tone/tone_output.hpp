#pragma once

#include <SDL2/SDL.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/meter_shared.hpp"
#include "tone/tone_state.hpp"

namespace tarnvik {

struct ToneOutput;

// A playing audio output stream with the tone callback. It holds one reference to
// SDL's audio subsystem; dropping it stops the sound, closes the device and releases
// that reference.
class ToneStream {
 public:
  ToneStream(ToneStream&& other) noexcept;
  ToneStream& operator=(ToneStream&& other) noexcept;
  ~ToneStream();

  SDL_AudioDeviceID device() const { return device_; }
  // The configuration the stream runs with.
  const SDL_AudioSpec& spec() const { return spec_; }

 private:
  friend ToneOutput open_tone_stream(std::shared_ptr<MeterShared> shared,
                                     const SDL_AudioSpec& reported);
  ToneStream(SDL_AudioDeviceID device, const SDL_AudioSpec& spec, std::unique_ptr<ToneState> state);
  void close();

  SDL_AudioDeviceID device_ = 0;
  SDL_AudioSpec spec_{};
  std::unique_ptr<ToneState> state_;  // the callback's; freed only after the device closed
};

// The level tone as the application keeps it: a playing stream, or why there is none.
// `enabled` exists either way, so the application can set it unconditionally.
struct ToneOutput {
  std::optional<ToneStream> stream;
  std::optional<std::string> error;
  std::shared_ptr<ToneFlag> enabled;
};

// Starts the tone, muted, on the default audio output. Never fails outright: a
// failure is carried in `error`. Call on the UI thread.
ToneOutput start_tone(std::shared_ptr<MeterShared> shared);

// Builds and starts the stream for a reported output configuration (rate, channel
// count, sample format); 32-bit float and signed 16-bit samples only. A rate or
// channel count of 0 means not reported and leaves the choice to the device.
ToneOutput open_tone_stream(std::shared_ptr<MeterShared> shared, const SDL_AudioSpec& reported);

// Short name of a sample format: kind letter and bit count, such as F32, I16, U16.
std::string audio_format_name(SDL_AudioFormat format);

// Reports an audio error of the running stream: one line "audio: {}" on stderr.
void tone_error(std::string_view message);

// SDL announces a lost output device only as an event; the application passes every
// event here. Reports the loss of the tone's device and returns true, else false.
bool handle_tone_event(const ToneOutput& tone, const SDL_Event& event);

}  // namespace tarnvik
