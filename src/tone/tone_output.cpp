#include "tone/tone_output.hpp"

#include <fmt/core.h>

#include <cstdint>
#include <span>
#include <utility>

#include "platform/diagnostic.hpp"

namespace tarnvik {
namespace {

constexpr int FALLBACK_RATE_HZ = 48000;
constexpr int FALLBACK_CHANNELS = 2;

void sdl_callback_f32(void* user, Uint8* stream, int len) {
  tone_callback_f32(*static_cast<ToneState*>(user),
                    std::span<float>(reinterpret_cast<float*>(stream),
                                     static_cast<std::size_t>(len) / sizeof(float)));
}

void sdl_callback_i16(void* user, Uint8* stream, int len) {
  tone_callback_i16(*static_cast<ToneState*>(user),
                    std::span<std::int16_t>(reinterpret_cast<std::int16_t*>(stream),
                                            static_cast<std::size_t>(len) / sizeof(std::int16_t)));
}

ToneOutput failed(std::string text) {
  ToneOutput out;
  out.error = std::move(text);
  out.enabled = std::make_shared<ToneFlag>(false);
  return out;
}

// Whether the last SDL error is SDL's standard text for an operation the current
// driver does not offer.
bool is_unsupported_error(const std::string& text) {
  SDL_Unsupported();
  return text == SDL_GetError();
}

// Releases one reference to the audio subsystem at the end of a scope.
struct AudioSubsystemRef {
  AudioSubsystemRef() = default;
  AudioSubsystemRef(const AudioSubsystemRef&) = delete;
  AudioSubsystemRef& operator=(const AudioSubsystemRef&) = delete;
  ~AudioSubsystemRef() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }
};

}  // namespace

ToneStream::ToneStream(SDL_AudioDeviceID device, const SDL_AudioSpec& spec,
                       std::unique_ptr<ToneState> state)
    : device_(device), spec_(spec), state_(std::move(state)) {}

ToneStream::ToneStream(ToneStream&& other) noexcept
    : device_(std::exchange(other.device_, 0)),
      spec_(other.spec_),
      state_(std::move(other.state_)) {}

ToneStream& ToneStream::operator=(ToneStream&& other) noexcept {
  if (this != &other) {
    close();
    device_ = std::exchange(other.device_, 0);
    spec_ = other.spec_;
    state_ = std::move(other.state_);
  }
  return *this;
}

ToneStream::~ToneStream() {
  close();
}

void ToneStream::close() {
  if (device_ != 0) {
    // Returns once the audio thread has stopped, so the state can go afterwards.
    SDL_CloseAudioDevice(std::exchange(device_, 0));
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  state_.reset();
}

std::string audio_format_name(SDL_AudioFormat format) {
  const char kind = SDL_AUDIO_ISFLOAT(format) ? 'F' : SDL_AUDIO_ISSIGNED(format) ? 'I' : 'U';
  return fmt::format("{}{}", kind, SDL_AUDIO_BITSIZE(format));
}

ToneOutput open_tone_stream(std::shared_ptr<MeterShared> shared, const SDL_AudioSpec& reported) {
  SDL_AudioSpec desired{};
  // Byte order does not matter: SDL swaps a foreign order on the way out.
  if (SDL_AUDIO_ISFLOAT(reported.format) && SDL_AUDIO_BITSIZE(reported.format) == 32) {
    desired.format = AUDIO_F32SYS;
    desired.callback = sdl_callback_f32;
  } else if (SDL_AUDIO_ISSIGNED(reported.format) && !SDL_AUDIO_ISFLOAT(reported.format) &&
             SDL_AUDIO_BITSIZE(reported.format) == 16) {
    desired.format = AUDIO_S16SYS;
    desired.callback = sdl_callback_i16;
  } else {
    return failed(fmt::format("audio format {} not supported", audio_format_name(reported.format)));
  }
  int allowed = 0;
  desired.freq = reported.freq;
  if (desired.freq <= 0) {
    desired.freq = FALLBACK_RATE_HZ;
    allowed |= SDL_AUDIO_ALLOW_FREQUENCY_CHANGE;
  }
  desired.channels = reported.channels;
  if (desired.channels == 0) {
    desired.channels = FALLBACK_CHANNELS;
    allowed |= SDL_AUDIO_ALLOW_CHANNELS_CHANGE;
  }
  desired.samples = 0;  // SDL's default buffer size

  // The stream's own reference to the subsystem, released when the stream closes.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return failed(SDL_GetError());

  ToneOutput out;
  out.enabled = std::make_shared<ToneFlag>(false);
  // SDL takes the state's address at open. The device opens paused, so rate and
  // channels are filled in from what it accepted before the unpause, which SDL does
  // under the lock its audio thread takes around every callback.
  auto state = std::make_unique<ToneState>(shared, out.enabled, 0.0f, 0u);
  desired.userdata = state.get();

  SDL_AudioSpec obtained{};
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, allowed);
  if (device == 0) {
    std::string text = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return failed(std::move(text));
  }
  state->sample_rate_hz = static_cast<float>(obtained.freq);
  state->channels = obtained.channels;
  out.stream.emplace(ToneStream(device, obtained, std::move(state)));
  SDL_PauseAudioDevice(device, 0);
  return out;
}

ToneOutput start_tone(std::shared_ptr<MeterShared> shared) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return failed(SDL_GetError());
  const AudioSubsystemRef ref;

  if (SDL_GetNumAudioDevices(0) == 0) return failed("no audio output device");

  SDL_AudioSpec reported{};
  if (SDL_GetDefaultAudioInfo(nullptr, &reported, 0) != 0) {
    std::string text = SDL_GetError();
    if (!is_unsupported_error(text)) return failed(std::move(text));
    // Drivers such as ALSA cannot name a default configuration: let the device pick
    // rate and channels, and play float samples that SDL converts as needed.
    reported = SDL_AudioSpec{};
    reported.format = AUDIO_F32SYS;
  }
  return open_tone_stream(std::move(shared), reported);
}

void tone_error(std::string_view message) {
  platform::diagnostic("audio: {}", message);
}

bool handle_tone_event(const ToneOutput& tone, const SDL_Event& event) {
  if (event.type != SDL_AUDIODEVICEREMOVED || event.adevice.iscapture != 0 || !tone.stream ||
      event.adevice.which != tone.stream->device()) {
    return false;
  }
  tone_error("output device disconnected");
  return true;
}

}  // namespace tarnvik
