#include "tone/tone_output.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/capture_stderr.hpp"
#include "support/patience.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "tone/dominant_frequency.hpp"

namespace tarnvik {
namespace {

using ::testing::HasSubstr;
using testing::ScopedEnv;
using testing::TempFolder;

// Every test must leave SDL as it found it: no subsystem still initialised, so the
// next test's driver choice takes effect.
class ToneOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SDL_WasInit(SDL_INIT_EVERYTHING), 0u); }
  void TearDown() override { EXPECT_EQ(SDL_WasInit(SDL_INIT_EVERYTHING), 0u); }

  std::shared_ptr<MeterShared> shared = std::make_shared<MeterShared>();
};

void expect_failed(const ToneOutput& out) {
  EXPECT_FALSE(out.stream.has_value());
  ASSERT_NE(out.enabled, nullptr);
  EXPECT_FALSE(out.enabled->load());
}

// The tone goes through SDL's real audio path into a file: 10 dB is heard at about
// 707 Hz, the same in both channels.
TEST_F(ToneOutputTest, DiskDriverRecordsTheToneAtThePitchOfTheLevel) {
  TempFolder folder;
  const std::filesystem::path file = folder.path() / "tone.raw";
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv target("SDL_DISKAUDIOFILE", file.c_str());
  ScopedEnv pace("SDL_DISKAUDIODELAY", "5");  // faster than real time

  shared->set_level(10.0f);
  ToneOutput out = start_tone(shared);
  ASSERT_FALSE(out.error.has_value()) << *out.error;
  ASSERT_TRUE(out.stream.has_value());
  out.enabled->store(true, std::memory_order_relaxed);

  const SDL_AudioSpec spec = out.stream->spec();
  ASSERT_GT(spec.channels, 0);
  ASSERT_GT(spec.freq, 0);
  ASSERT_TRUE(spec.format == AUDIO_F32SYS || spec.format == AUDIO_S16SYS);
  const std::size_t sample_bytes = SDL_AUDIO_BITSIZE(spec.format) / 8;
  const std::size_t frame_bytes = sample_bytes * spec.channels;
  const std::size_t skip = static_cast<std::size_t>(spec.freq);  // one second to settle
  const std::size_t fft = 1u << 16;
  const auto deadline = std::chrono::steady_clock::now() + test::PATIENCE;
  std::error_code ec;
  while (std::filesystem::file_size(file, ec) < (skip + fft) * frame_bytes) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "recording too short";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  out.stream.reset();

  std::ifstream in(file, std::ios::binary);
  const std::vector<char> raw((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GE(raw.size(), (skip + fft) * frame_bytes);
  std::vector<float> left(fft);
  for (std::size_t i = 0; i < fft; ++i) {
    const char* frame = raw.data() + (skip + i) * frame_bytes;
    ASSERT_EQ(std::memcmp(frame, frame + sample_bytes, frame_bytes - sample_bytes), 0)
        << "frame " << i << " differs between channels";
    if (spec.format == AUDIO_F32SYS) {
      std::memcpy(&left[i], frame, sizeof(float));
    } else {
      std::int16_t s;
      std::memcpy(&s, frame, sizeof s);
      left[i] = static_cast<float>(s);
    }
  }
  EXPECT_NEAR(testing::dominant_frequency(left, spec.freq), 707.1, 2.0);
}

// Starting fails cleanly with SDL's own text (or ours when there is no device at
// all), and the audio subsystem is released again.
TEST_F(ToneOutputTest, FailuresCarryTheTextAndLeaveNoStream) {
  TempFolder folder;
  const std::filesystem::path empty_conf = folder.path() / "empty.conf";
  std::ofstream(empty_conf).close();
  const std::string missing = (folder.path() / "missing" / "tone.raw").string();
  struct Case {
    const char* driver;
    const char* disk_file;
    const char* alsa_config;
    std::string text;
  };
  for (const Case& c : {
           // no such driver: SDL cannot even start its audio
           Case{"nosuch", nullptr, nullptr, "nosuch"},
           // the disk driver cannot open its file
           Case{"disk", missing.c_str(), nullptr, missing},
           // ALSA without any configuration knows no output device
           Case{"alsa", nullptr, empty_conf.c_str(), "no audio output device"},
       }) {
    SCOPED_TRACE(c.driver);
    ScopedEnv driver("SDL_AUDIODRIVER", c.driver);
    ScopedEnv disk("SDL_DISKAUDIOFILE", c.disk_file);
    ScopedEnv alsa("ALSA_CONFIG_PATH", c.alsa_config);
    const ToneOutput out = start_tone(shared);
    expect_failed(out);
    ASSERT_TRUE(out.error.has_value());
    EXPECT_THAT(*out.error, HasSubstr(c.text));
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  }
}

// What the device reports decides the stream: float or signed 16-bit in either byte
// order play, anything else is refused by its short name; a rate or channel count
// the device did not report is left to the device.
TEST_F(ToneOutputTest, ReportedConfigurationDecidesTheStream) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  struct Case {
    SDL_AudioFormat format;
    int freq;
    Uint8 channels;
    SDL_AudioFormat played;  // 0: refused
    const char* name;
  };
  for (const Case& c : {
           Case{AUDIO_F32LSB, 44100, 2, AUDIO_F32SYS, "F32"},
           Case{AUDIO_F32MSB, 44100, 2, AUDIO_F32SYS, "F32"},
           Case{AUDIO_S16LSB, 22050, 1, AUDIO_S16SYS, "I16"},
           Case{AUDIO_S16MSB, 48000, 6, AUDIO_S16SYS, "I16"},
           Case{AUDIO_F32SYS, 0, 0, AUDIO_F32SYS, "F32"},
           Case{AUDIO_S32SYS, 48000, 2, 0, "I32"},
           Case{AUDIO_U16SYS, 48000, 2, 0, "U16"},
           Case{AUDIO_U8, 48000, 2, 0, "U8"},
           Case{AUDIO_S8, 48000, 2, 0, "I8"},
       }) {
    SCOPED_TRACE(audio_format_name(c.format));
    EXPECT_EQ(audio_format_name(c.format), c.name);
    SDL_AudioSpec reported{};
    reported.format = c.format;
    reported.freq = c.freq;
    reported.channels = c.channels;
    const ToneOutput out = open_tone_stream(shared, reported);
    if (c.played == 0) {
      expect_failed(out);
      EXPECT_EQ(out.error, "audio format " + std::string(c.name) + " not supported");
      continue;
    }
    ASSERT_FALSE(out.error.has_value()) << *out.error;
    ASSERT_TRUE(out.stream.has_value());
    EXPECT_EQ(out.stream->spec().format, c.played);
    if (c.freq > 0) {
      EXPECT_EQ(out.stream->spec().freq, c.freq);
    }
    if (c.channels > 0) {
      EXPECT_EQ(out.stream->spec().channels, c.channels);
    }
    EXPECT_GT(out.stream->spec().freq, 0);
    EXPECT_GT(out.stream->spec().channels, 0);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(out.stream->device()), SDL_AUDIO_PLAYING);
  }
}

// A stream whose writes fail (the disk driver on /dev/full) loses its device while
// running; the application's event pass reports it once as "audio: …" on stderr and
// ignores events about other devices.
TEST_F(ToneOutputTest, LostDeviceIsReportedOnStderr) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  {
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv target("SDL_DISKAUDIOFILE", "/dev/full");
    const ToneOutput out = start_tone(shared);
    ASSERT_FALSE(out.error.has_value()) << *out.error;
    ASSERT_TRUE(out.stream.has_value());

    SDL_Event other{};
    other.type = SDL_AUDIODEVICEREMOVED;
    other.adevice.which = out.stream->device() + 1;
    SDL_Event capture = other;
    capture.adevice.which = out.stream->device();
    capture.adevice.iscapture = 1;

    std::string printed;
    int reports = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (reports == 0 && std::chrono::steady_clock::now() < deadline) {
      SDL_Event e;
      if (SDL_WaitEventTimeout(&e, 50) == 0) continue;
      tarnvik::test::capture_stderr();
      reports += handle_tone_event(out, e) ? 1 : 0;
      printed += ::testing::internal::GetCapturedStderr();
    }
    ASSERT_EQ(reports, 1);
    EXPECT_EQ(printed, "audio: output device disconnected\n");

    tarnvik::test::capture_stderr();
    EXPECT_FALSE(handle_tone_event(out, other));
    EXPECT_FALSE(handle_tone_event(out, capture));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

}  // namespace
}  // namespace tarnvik
