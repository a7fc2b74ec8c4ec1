// Stand-in librtlsdr: simulated RTL-SDR sticks behind librtlsdr's C entry points.
//
// Settings (see sim_support.hpp; environment variable TARNVIK_SIM_RTLSDR). Keys marked
// "by index" take one entry per stick; sticks past the end of the list get the default.
//   count=N             sticks attached (default 1)
//   names=a,b           device names by index (default "Generic RTL2832U OEM")
//   products=a,b        USB product strings by index (default "RTL2838UHIDIR")
//   serials=a,b         USB serial strings by index (default 00000001, 00000002, …)
//   usb_strings=a,b     result of rtlsdr_get_device_usb_strings by index (default 0)
//   open_result=a,b     result of rtlsdr_open by index (default 0)
//   gains=a,b           tuner gains in tenths of a dB (default: the R820T's 29 steps;
//                       "gains=" gives none)
//   gain_count=N        the count rtlsdr_get_tuner_gains reports instead (also negative or
//                       absurd); a list given then is left as it is
//   open_hangs=a,b      by index, 1: rtlsdr_open never returns (until the stand-in is
//                       configured without it); it opens the stick when it does
//   exclusive=1         rtlsdr_open of a stick that is open already fails with -6 (busy), as
//                       libusb refuses a second claim
//   refused_rates=a,b   sample rates rtlsdr_set_sample_rate refuses with -22
//   freq_result=R       result of rtlsdr_set_center_freq (default 0)
//   direct_sampling_result=R  result of rtlsdr_set_direct_sampling (default 0)
// What rtlsdr_read_sync delivers, by index:
//   signal=a,b          silence (default; every byte 128), ramp (bytes counting up by one
//                       from 0, wrapping, continued from read to read) or carrier (a tone
//                       in Gaussian noise, 8-bit I/Q as the stick sends it)
//   carrier_hz=a,b      the carrier's radio frequency (default: the tuned frequency); it
//                       appears at carrier_hz - tuned frequency, rounded to a multiple of
//                       rate / 2^20 so that a precomputed buffer repeats seamlessly
//   amplitude=a,b       carrier amplitude, full scale 1 (default 0.3)
//   noise=a,b           noise standard deviation per component, full scale (default 0.02)
//   read_bytes=a,b      bytes per read instead of the whole request (e.g. 0, or odd)
//   fail_after=a,b      successful reads before the failures below (default 0)
//   failures=a,b        failed reads in a row, each returning fail_code (default 0)
//   fail_code=a,b       result of a failed read (default -1)
//   gone_after=a,b      successful reads after which every read returns -4 (the stick has
//                       left the USB)
//   hang_after=a,b      successful reads after which the next read never returns (until
//                       the stand-in is configured without it)
//   log_gone=1          log each read that returns -4
//   close_hangs=1       rtlsdr_close never returns (until the stand-in is configured
//                       without it); the handle is then freed
//   hangs=a,b           the entry points so named never return (until the stand-in is
//                       configured without them); hang_receiver=N limits that to the
//                       calls on one receiver (see sim::hang_if_named)
//   count_hangs=1       rtlsdr_get_device_count never returns (until the stand-in is
//                       configured without it), as a search stuck in the USB stack
// Reads are paced to the sample rate like a real stick; a read that fails returns at once.
// `tarnvik_sim_open_handles` counts the handles opened and not yet closed.
//
// Built four times: complete; without the optional entry points (SIM_WITHOUT_OPTIONAL);
// without rtlsdr_set_bias_tee_gpio only (SIM_WITHOUT_BIAS_TEE_GPIO); without
// rtlsdr_cancel_async (SIM_WITHOUT_CANCEL_ASYNC).

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <numbers>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "sim_support.hpp"

namespace {

sim::Control CONTROL("TARNVIK_SIM_RTLSDR");

const std::vector<std::string> R820T_GAINS = {
    "0",   "9",   "14",  "27",  "37",  "77",  "87",  "125", "144", "157",
    "166", "197", "207", "229", "254", "280", "297", "328", "338", "364",
    "372", "386", "402", "421", "434", "439", "445", "480", "496"};

std::string entry(const std::vector<std::string>& items, std::uint32_t index,
                  const std::string& fallback) {
  return index < items.size() ? items[index] : fallback;
}

long long stick_integer(const sim::Settings& settings, const char* key, std::uint32_t index,
                        long long fallback) {
  const auto items = settings.list(key);
  return index < items.size() ? sim::parse_integer(items[index]) : fallback;
}

double stick_real(const sim::Settings& settings, const char* key, std::uint32_t index,
                  double fallback) {
  const auto items = settings.list(key);
  return index < items.size() ? std::strtod(items[index].c_str(), nullptr) : fallback;
}

// Samples in the precomputed carrier buffer; the tone lands on a whole number of cycles.
constexpr std::size_t REPLAY_SAMPLES = std::size_t{1} << 20;

// A carrier in noise as the stick's bytes, computed once per tuning and replayed. The
// buffer is filled as the reads first reach each part of it: a whole second of samples made
// in one read would hold that read up for seconds on a busy machine, long enough for the
// program to take the stick for gone.
struct Replay {
  std::uint32_t rate = 0;
  long long cycles = 0;  // carrier cycles per buffer; negative below the tuned frequency
  double amplitude = -1.0;
  double noise = -1.0;
  std::vector<unsigned char> bytes;
  std::size_t pos = 0;
  std::size_t made = 0;  // samples computed so far, from the start
  std::size_t step = 0;  // phase step per sample, in units of one buffer's worth of a cycle
  std::mt19937 random;
  std::normal_distribution<double> gauss;

  void prepare(std::uint32_t index, std::uint32_t new_rate, long long new_cycles,
               double new_amplitude, double new_noise) {
    if (!bytes.empty() && rate == new_rate && cycles == new_cycles && amplitude == new_amplitude &&
        noise == new_noise) {
      return;
    }
    rate = new_rate;
    cycles = new_cycles;
    amplitude = new_amplitude;
    noise = new_noise;
    bytes.resize(2 * REPLAY_SAMPLES);
    random.seed(index + 1);
    gauss = std::normal_distribution<double>(0.0, noise > 0.0 ? noise : 1.0);
    step = static_cast<std::size_t>(
        ((cycles % static_cast<long long>(REPLAY_SAMPLES)) + REPLAY_SAMPLES) % REPLAY_SAMPLES);
    made = 0;
    pos = 0;
  }

  // Computes the samples up to (not including) sample `end`.
  void make_until(std::size_t end) {
    auto quantise = [](double x) {
      return static_cast<unsigned char>(std::clamp(std::lround(127.4 + 128.0 * x), 0L, 255L));
    };
    for (; made < end; ++made) {
      const std::size_t phase = (made * step) % REPLAY_SAMPLES;
      const double angle = 2.0 * std::numbers::pi * static_cast<double>(phase) / REPLAY_SAMPLES;
      const double i_noise = noise > 0.0 ? gauss(random) : 0.0;
      const double q_noise = noise > 0.0 ? gauss(random) : 0.0;
      bytes[2 * made] = quantise(amplitude * std::cos(angle) + i_noise);
      bytes[2 * made + 1] = quantise(amplitude * std::sin(angle) + q_noise);
    }
  }

  void copy_to(unsigned char* out, std::size_t count) {
    while (count > 0) {
      const auto piece = std::min(count, bytes.size() - pos);
      make_until((pos + piece + 1) / 2);
      std::memcpy(out, bytes.data() + pos, piece);
      out += piece;
      count -= piece;
      pos = (pos + piece) % bytes.size();
    }
  }
};

}  // namespace

struct rtlsdr_dev {
  std::uint32_t index = 0;

  // Set from the control thread, read by the reading thread.
  std::mutex lock;
  std::uint32_t sample_rate = 2'400'000;
  std::uint32_t center_freq = 0;
  bool restart_pacing = true;

  // The reading thread's own.
  std::uint64_t good_reads = 0;
  std::uint64_t failed_reads = 0;
  unsigned char ramp = 0;
  Replay replay;
  std::chrono::steady_clock::time_point deadline{};
};

SIM_CONTROL_EXPORTS(CONTROL)

namespace {

std::mutex HELD_LOCK;
std::multiset<std::uint32_t> HELD;  // the index of every open handle

}  // namespace

SIM_EXPORT int tarnvik_sim_open_handles() {
  std::lock_guard guard(HELD_LOCK);
  return static_cast<int>(HELD.size());
}

SIM_EXPORT std::uint32_t rtlsdr_get_device_count() {
  sim::hang_if_named(CONTROL, "rtlsdr_get_device_count", -1);
  CONTROL.log("rtlsdr_get_device_count()");
  if (CONTROL.settings().integer("count_hangs", 0) != 0) {
    CONTROL.log("rtlsdr_get_device_count() hangs");
    while (CONTROL.settings().integer("count_hangs", 0) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return static_cast<std::uint32_t>(CONTROL.settings().integer("count", 1));
}

SIM_EXPORT const char* rtlsdr_get_device_name(std::uint32_t index) {
  sim::hang_if_named(CONTROL, "rtlsdr_get_device_name", index);
  CONTROL.log(fmt::format("rtlsdr_get_device_name({})", index));
  const auto settings = CONTROL.settings();
  if (index >= settings.integer("count", 1)) return "";
  // Name texts handed out by pointer must outlive the call.
  return sim::keep_text(entry(settings.list("names"), index, "Generic RTL2832U OEM"));
}

#ifndef SIM_WITHOUT_OPTIONAL
SIM_EXPORT int rtlsdr_get_device_usb_strings(std::uint32_t index, char* manufact, char* product,
                                             char* serial) {
  sim::hang_if_named(CONTROL, "rtlsdr_get_device_usb_strings", index);
  CONTROL.log(fmt::format("rtlsdr_get_device_usb_strings({})", index));
  const auto settings = CONTROL.settings();
  if (index >= settings.integer("count", 1)) return -1;
  const auto result =
      static_cast<int>(sim::parse_integer(entry(settings.list("usb_strings"), index, "0")));
  if (result != 0) return result;
  auto put = [](char* out, const std::string& text) {
    if (out != nullptr) std::snprintf(out, 256, "%s", text.c_str());
  };
  put(manufact, "Realtek");
  put(product, entry(settings.list("products"), index, "RTL2838UHIDIR"));
  put(serial, entry(settings.list("serials"), index, fmt::format("{:08}", index + 1)));
  return 0;
}
#endif

SIM_EXPORT int rtlsdr_open(rtlsdr_dev** dev, std::uint32_t index) {
  sim::hang_if_named(CONTROL, "rtlsdr_open", index);
  CONTROL.log(fmt::format("rtlsdr_open({})", index));
  if (stick_integer(CONTROL.settings(), "open_hangs", index, 0) != 0) {
    CONTROL.log(fmt::format("rtlsdr_open({}) hangs", index));
    while (stick_integer(CONTROL.settings(), "open_hangs", index, 0) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  const auto settings = CONTROL.settings();
  if (index >= settings.integer("count", 1)) return -1;
  const auto result = sim::parse_integer(entry(settings.list("open_result"), index, "0"));
  if (result != 0) return static_cast<int>(result);
  {
    std::lock_guard guard(HELD_LOCK);
    if (settings.integer("exclusive", 0) != 0 && HELD.count(index) != 0) {
      CONTROL.log(fmt::format("rtlsdr_open({}) busy", index));
      return -6;
    }
    HELD.insert(index);
  }
  *dev = new rtlsdr_dev;
  (*dev)->index = index;
  return 0;
}

SIM_EXPORT int rtlsdr_close(rtlsdr_dev* dev) {
  sim::hang_if_named(CONTROL, "rtlsdr_close", static_cast<long long>(dev->index));
  CONTROL.log("rtlsdr_close()");
  if (CONTROL.settings().integer("close_hangs", 0) != 0) {
    CONTROL.log("rtlsdr_close() hangs");
    while (CONTROL.settings().integer("close_hangs", 0) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  {
    std::lock_guard guard(HELD_LOCK);
    if (auto it = HELD.find(dev->index); it != HELD.end()) HELD.erase(it);
  }
  delete dev;
  return 0;
}

SIM_EXPORT int rtlsdr_set_sample_rate(rtlsdr_dev* dev, std::uint32_t rate) {
  sim::hang_if_named(CONTROL, "rtlsdr_set_sample_rate", static_cast<long long>(dev->index));
  CONTROL.log(fmt::format("rtlsdr_set_sample_rate({})", rate));
  for (const auto& refused : CONTROL.settings().list("refused_rates")) {
    if (sim::parse_integer(refused) == rate) return -22;
  }
  std::lock_guard guard(dev->lock);
  dev->sample_rate = rate;
  dev->restart_pacing = true;
  return 0;
}

SIM_EXPORT int rtlsdr_set_center_freq(rtlsdr_dev* dev, std::uint32_t freq) {
  sim::hang_if_named(CONTROL, "rtlsdr_set_center_freq", static_cast<long long>(dev->index));
  CONTROL.log(fmt::format("rtlsdr_set_center_freq({})", freq));
  const int result = static_cast<int>(CONTROL.settings().integer("freq_result", 0));
  if (result != 0) return result;
  std::lock_guard guard(dev->lock);
  dev->center_freq = freq;
  return 0;
}

SIM_EXPORT int rtlsdr_set_tuner_gain_mode(rtlsdr_dev* dev, int manual) {
  sim::hang_if_named(CONTROL, "rtlsdr_set_tuner_gain_mode", static_cast<long long>(dev->index));
  CONTROL.log(fmt::format("rtlsdr_set_tuner_gain_mode({})", manual));
  return 0;
}

SIM_EXPORT int rtlsdr_set_tuner_gain(rtlsdr_dev* dev, int gain) {
  sim::hang_if_named(CONTROL, "rtlsdr_set_tuner_gain", static_cast<long long>(dev->index));
  CONTROL.log(fmt::format("rtlsdr_set_tuner_gain({})", gain));
  return 0;
}

// Like the real library: with a null list only the count is returned.
SIM_EXPORT int rtlsdr_get_tuner_gains(rtlsdr_dev* dev, int* gains) {
  sim::hang_if_named(CONTROL, "rtlsdr_get_tuner_gains", static_cast<long long>(dev->index));
  CONTROL.log("rtlsdr_get_tuner_gains()");
  const auto settings = CONTROL.settings();
  if (settings.has("gain_count")) return static_cast<int>(settings.integer("gain_count", 0));
  const auto list = settings.list("gains", R820T_GAINS);
  if (gains != nullptr) {
    for (std::size_t i = 0; i < list.size(); ++i)
      gains[i] = static_cast<int>(sim::parse_integer(list[i]));
  }
  return static_cast<int>(list.size());
}

SIM_EXPORT int rtlsdr_set_agc_mode(rtlsdr_dev* dev, int on) {
  sim::hang_if_named(CONTROL, "rtlsdr_set_agc_mode", static_cast<long long>(dev->index));
  CONTROL.log(fmt::format("rtlsdr_set_agc_mode({})", on));
  return 0;
}

SIM_EXPORT int rtlsdr_set_freq_correction(rtlsdr_dev* dev, int ppm) {
  sim::hang_if_named(CONTROL, "rtlsdr_set_freq_correction", static_cast<long long>(dev->index));
  CONTROL.log(fmt::format("rtlsdr_set_freq_correction({})", ppm));
  return 0;
}

SIM_EXPORT int rtlsdr_reset_buffer(rtlsdr_dev* dev) {
  sim::hang_if_named(CONTROL, "rtlsdr_reset_buffer", static_cast<long long>(dev->index));
  CONTROL.log("rtlsdr_reset_buffer()");
  std::lock_guard guard(dev->lock);
  dev->restart_pacing = true;
  return 0;
}

// Reads are not logged: a stream makes dozens a second.
SIM_EXPORT int rtlsdr_read_sync(rtlsdr_dev* dev, void* buf, int len, int* n_read) {
  sim::hang_if_named(CONTROL, "rtlsdr_read_sync", static_cast<long long>(dev->index));
  auto settings = CONTROL.settings();
  const auto index = dev->index;
  const auto good = static_cast<long long>(dev->good_reads);

  // A hung read stays inside the driver until the test configures the stick anew (as a
  // replug would end it).
  for (bool logged = false;; settings = CONTROL.settings()) {
    const auto hang_after = stick_integer(settings, "hang_after", index, -1);
    if (hang_after < 0 || good < hang_after) break;
    if (!std::exchange(logged, true)) CONTROL.log("rtlsdr_read_sync() hangs");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto gone_after = stick_integer(settings, "gone_after", index, -1);
  if (gone_after >= 0 && good >= gone_after) {
    if (settings.integer("log_gone", 0) != 0) CONTROL.log("rtlsdr_read_sync() -4");
    return -4;
  }
  if (good >= stick_integer(settings, "fail_after", index, 0) &&
      static_cast<long long>(dev->failed_reads) < stick_integer(settings, "failures", index, 0)) {
    ++dev->failed_reads;
    return static_cast<int>(stick_integer(settings, "fail_code", index, -1));
  }

  std::uint32_t rate, center;
  bool restart;
  {
    std::lock_guard guard(dev->lock);
    rate = dev->sample_rate;
    center = dev->center_freq;
    restart = std::exchange(dev->restart_pacing, false);
  }
  const auto bytes = static_cast<std::size_t>(
      std::clamp<long long>(stick_integer(settings, "read_bytes", index, len), 0, len));
  auto* out = static_cast<unsigned char*>(buf);
  const auto signal = entry(settings.list("signal"), index, "silence");
  if (signal == "ramp") {
    for (std::size_t j = 0; j < bytes; ++j) out[j] = dev->ramp++;
  } else if (signal == "carrier") {
    const double offset = stick_real(settings, "carrier_hz", index, center) - center;
    const auto cycles =
        rate > 0 ? std::llround(offset * static_cast<double>(REPLAY_SAMPLES) / rate) : 0;
    dev->replay.prepare(index, rate, cycles, stick_real(settings, "amplitude", index, 0.3),
                        stick_real(settings, "noise", index, 0.02));
    dev->replay.copy_to(out, bytes);
  } else {
    std::memset(out, 128, bytes);
  }

  // Like the stick, hand over a transfer once its samples have arrived: paced on absolute
  // deadlines, so time spent here does not slow the stream down.
  const auto now = std::chrono::steady_clock::now();
  if (restart || now - dev->deadline > std::chrono::seconds(1)) dev->deadline = now;
  const double seconds = rate > 0 ? (len / 2.0) / rate : 0.01;
  dev->deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
  std::this_thread::sleep_until(dev->deadline);

  ++dev->good_reads;
  *n_read = static_cast<int>(bytes);
  return 0;
}

// The program reads synchronously; the asynchronous pair only has to exist.
SIM_EXPORT int rtlsdr_read_async(rtlsdr_dev* dev, void (*)(unsigned char*, std::uint32_t, void*),
                                 void*, std::uint32_t, std::uint32_t) {
  sim::hang_if_named(CONTROL, "rtlsdr_read_async", static_cast<long long>(dev->index));
  CONTROL.log("rtlsdr_read_async()");
  return -1;
}

#ifndef SIM_WITHOUT_CANCEL_ASYNC
SIM_EXPORT int rtlsdr_cancel_async(rtlsdr_dev* dev) {
  sim::hang_if_named(CONTROL, "rtlsdr_cancel_async", static_cast<long long>(dev->index));
  CONTROL.log("rtlsdr_cancel_async()");
  return 0;
}
#endif

#ifndef SIM_WITHOUT_OPTIONAL
SIM_EXPORT int rtlsdr_set_bias_tee(rtlsdr_dev* dev, int on) {
  sim::hang_if_named(CONTROL, "rtlsdr_set_bias_tee", static_cast<long long>(dev->index));
  CONTROL.log(fmt::format("rtlsdr_set_bias_tee({})", on));
  return 0;
}

#ifndef SIM_WITHOUT_BIAS_TEE_GPIO
SIM_EXPORT int rtlsdr_set_bias_tee_gpio(rtlsdr_dev* dev, int gpio, int on) {
  sim::hang_if_named(CONTROL, "rtlsdr_set_bias_tee_gpio", static_cast<long long>(dev->index));
  CONTROL.log(fmt::format("rtlsdr_set_bias_tee_gpio({}, {})", gpio, on));
  return 0;
}
#endif

SIM_EXPORT int rtlsdr_set_direct_sampling(rtlsdr_dev* dev, int on) {
  sim::hang_if_named(CONTROL, "rtlsdr_set_direct_sampling", static_cast<long long>(dev->index));
  CONTROL.log(fmt::format("rtlsdr_set_direct_sampling({})", on));
  return static_cast<int>(CONTROL.settings().integer("direct_sampling_result", 0));
}
#endif
