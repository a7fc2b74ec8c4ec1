// Stand-in libairspy: simulated Airspy receivers behind libairspy's C entry points.
//
// Settings (see sim_support.hpp; environment variable TARNVIK_SIM_AIRSPY):
//   serials=a,b       serial numbers in hexadecimal, one per attached Airspy
//                     (default one: A1B2C3D4E5F60708; "serials=" attaches none)
//   list_result=R     result of airspy_list_devices instead of the number of devices
//   samplerates=a,b   sample rates the receiver reports (default 10000000,2500000)
//   rate_count=N      the count airspy_get_samplerates reports instead (also absurd)
//   version=text      version string (default "AirSpy NOS v1.0.0-rc10 (stand-in)")
//   version_result=R  result of airspy_version_string_read (default 0)
//   open_result=R     result of airspy_open and airspy_open_sn (default 0)
//   start_result=R    result of airspy_start_rx (default 0)
//   rate_result=R     result of airspy_set_samplerate for a listed rate (default 0; a rate
//                     that is not listed is always refused with -2)
//   open_calls=a,b    with open_result: only these calls fail, counted from 1 since the
//   start_calls=a,b   last configuration (airspy_open and airspy_open_sn together);
//   rate_calls=a,b    without it every call fails
//   tone_hz=F         frequency of a carrier on the air, Hz (default: none, noise only)
//   tone_level=A      its amplitude, full scale 1 (default 0.01)
//   noise=S           rms of the noise in I and in Q each (default 0.05)
//   transfer=N        samples per callback (default 16384)
//   stream_ends=1     the stream dies before its next callback (read while streaming): no
//                     more callbacks, airspy_is_streaming 0, "stream ended" logged
//   log_file=path     also append every logged call to this file (for child processes)
//   hangs=a,b           the entry points so named never return (until the stand-in is
//                       configured without them); hang_receiver=N limits that to the
//                       calls on one receiver (see sim::hang_if_named)
//   stop_hangs=1      airspy_stop_rx never returns (until the stand-in is configured
//   close_hangs=1     without it); likewise airspy_close and airspy_list_devices
//   list_hangs=1      likewise airspy_open and airspy_open_sn, which open the receiver
//   open_hangs=1      when they do return
//   exclusive=1       opening a receiver that is open already fails with -6 (busy)
//   late_callback=1   airspy_close first calls the callback of the last stream once more,
//                     after airspy_stop_rx has returned (a driver that does not wait for its
//                     transfers)
// While streaming, a thread calls the callback at the set sample rate with 32-bit float I/Q:
// the carrier mixed down by the tuned frequency, in noise replayed from a buffer made during
// the first pass. A callback that returns non-zero ends the stream, as in libairspy.
// `tarnvik_sim_open_handles` counts the handles opened and not yet closed.
//
// Built three times: complete; without airspy_open_sn (SIM_WITHOUT_OPEN_SN); without the
// optional airspy_open_sn and airspy_is_streaming (SIM_WITHOUT_OPTIONAL).

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <thread>

#include "devices/airspy/airspy_lib.hpp"
#include "sim_support.hpp"

#if defined(SIM_WITHOUT_OPTIONAL)
#define SIM_WITHOUT_OPEN_SN
#define SIM_WITHOUT_IS_STREAMING
#endif

using tarnvik::airspy_device;
using tarnvik::airspy_sample_block_cb_fn;
using tarnvik::airspy_transfer;

namespace {

sim::Control CONTROL("TARNVIK_SIM_AIRSPY");

const std::vector<std::string> DEFAULT_SERIALS = {"A1B2C3D4E5F60708"};
const std::vector<std::string> DEFAULT_RATES = {"10000000", "2500000"};
constexpr int INVALID_PARAM = -2;

// Calls of each failing entry point since the last configuration.
std::mutex COUNT_LOCK;
std::map<std::string, long long> CALL_COUNTS;

void log_call(const std::string& call) {
  CONTROL.log(call);
  const auto path = CONTROL.settings().text("log_file", "");
  if (path.empty()) return;
  if (std::FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", call.c_str());
    std::fclose(f);
  }
}

std::vector<std::uint64_t> attached_serials(const sim::Settings& settings) {
  std::vector<std::uint64_t> serials;
  for (const auto& text : settings.list("serials", DEFAULT_SERIALS)) {
    serials.push_back(std::strtoull(text.c_str(), nullptr, 16));
  }
  return serials;
}

std::vector<std::uint32_t> listed_rates(const sim::Settings& settings) {
  std::vector<std::uint32_t> rates;
  for (const auto& text : settings.list("samplerates", DEFAULT_RATES)) {
    rates.push_back(static_cast<std::uint32_t>(sim::parse_integer(text)));
  }
  return rates;
}

// The result this call of `name` gives: `name`_result on the calls `name`_calls lists (all
// calls when that is absent), else 0.
int scripted_result(const sim::Settings& settings, const std::string& name) {
  long long call = 0;
  {
    std::lock_guard guard(COUNT_LOCK);
    call = ++CALL_COUNTS[name];
  }
  const int result = static_cast<int>(settings.integer(name + "_result", 0));
  if (!settings.has(name + "_calls")) return result;
  for (const auto& text : settings.list(name + "_calls")) {
    if (sim::parse_integer(text) == call) return result;
  }
  return 0;
}

}  // namespace

namespace tarnvik {

// One opened receiver and its stream.
struct airspy_device {
  std::uint64_t serial = 0;
  std::atomic<std::uint32_t> rate{0};
  std::atomic<std::uint32_t> freq{0};
  std::atomic<bool> running{false};    // asked to stream
  std::atomic<bool> streaming{false};  // the stream thread delivers
  std::thread thread;
  airspy_sample_block_cb_fn callback = nullptr;  // of the last stream
  void* ctx = nullptr;
};

}  // namespace tarnvik

namespace {

void stream(airspy_device* device, airspy_sample_block_cb_fn callback, void* ctx,
            sim::Settings settings) {
  using Sample = std::complex<float>;
  const auto transfer =
      static_cast<std::size_t>(std::max(settings.integer("transfer", 16384), 1LL));
  const bool has_tone = settings.has("tone_hz");
  const double tone_hz = settings.real("tone_hz", 0.0);
  const auto level = static_cast<float>(settings.real("tone_level", 0.01));
  const auto noise_rms = static_cast<float>(settings.real("noise", 0.05));

  // Noise is made once and replayed, so streaming costs little more than a copy. It is made
  // transfer by transfer as the first pass reaches it: all of it before the first transfer
  // would hold the stream up for seconds on a busy machine.
  std::vector<Sample> noise(transfer * std::max<std::size_t>(1, (1u << 18) / transfer));
  std::mt19937 rng(7);
  std::normal_distribution<float> gauss(0.0f, noise_rms);
  std::size_t noise_made = 0;

  std::vector<Sample> tone(transfer);  // one transfer of the carrier from phase 0
  std::vector<Sample> out(transfer);
  double made_for_rate = -1.0, made_for_freq = -1.0, step = 0.0, phase = 0.0;

  const auto t0 = std::chrono::steady_clock::now();
  std::uint64_t sent = 0;
  std::size_t noise_pos = 0;
  while (device->running.load()) {
    const double fs = device->rate.load();
    if (fs <= 0.0) break;
    if (CONTROL.settings().integer("stream_ends", 0) != 0) {
      device->streaming.store(false);
      log_call("stream ended");
      return;
    }
    if (has_tone && (fs != made_for_rate || device->freq.load() != made_for_freq)) {
      made_for_rate = fs;
      made_for_freq = device->freq.load();
      step = (tone_hz - made_for_freq) / fs;  // cycles per sample
      for (std::size_t i = 0; i < transfer; ++i) {
        const double a = 2.0 * std::numbers::pi * std::fmod(step * static_cast<double>(i), 1.0);
        tone[i] = Sample(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
      }
    }
    for (; noise_made < noise_pos + transfer; ++noise_made) {
      noise[noise_made] = Sample(gauss(rng), gauss(rng));
    }
    const Sample* n = noise.data() + noise_pos;
    if (has_tone) {
      const double a = 2.0 * std::numbers::pi * phase;
      const Sample rot(level * static_cast<float>(std::cos(a)),
                       level * static_cast<float>(std::sin(a)));
      for (std::size_t i = 0; i < transfer; ++i) out[i] = n[i] + rot * tone[i];
      phase = std::fmod(phase + step * static_cast<double>(transfer), 1.0);
    } else {
      std::copy_n(n, transfer, out.data());
    }
    noise_pos = (noise_pos + transfer) % noise.size();

    airspy_transfer t{device, ctx, out.data(), static_cast<int>(transfer), 0, 0};
    if (callback(&t) != 0) break;
    sent += transfer;
    std::this_thread::sleep_until(t0 +
                                  std::chrono::duration<double>(static_cast<double>(sent) / fs));
  }
  device->streaming.store(false);
}

// Blocks while the setting `key` is on, logging "`call` hangs" once.
void hang_while(const char* key, const char* call) {
  if (CONTROL.settings().integer(key, 0) == 0) return;
  log_call(fmt::format("{} hangs", call));
  while (CONTROL.settings().integer(key, 0) != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void stop_stream(airspy_device* device) {
  device->running.store(false);
  if (device->thread.joinable() && device->thread.get_id() != std::this_thread::get_id()) {
    device->thread.join();
  }
  device->streaming.store(false);
}

}  // namespace

SIM_EXPORT void tarnvik_sim_configure(const char* settings) {
  CONTROL.configure(settings);
  std::lock_guard guard(COUNT_LOCK);
  CALL_COUNTS.clear();
}

SIM_EXPORT const char* tarnvik_sim_calls() {
  return sim::keep_text(CONTROL.calls());
}

// Writes at most `count` serials and, like the real library, returns how many are attached.
SIM_EXPORT int airspy_list_devices(std::uint64_t* serials, int count) {
  sim::hang_if_named(CONTROL, "airspy_list_devices", -1);
  log_call(fmt::format("airspy_list_devices({})", count));
  hang_while("list_hangs", "airspy_list_devices()");
  const auto settings = CONTROL.settings();
  const auto attached = attached_serials(settings);
  if (settings.has("list_result")) return static_cast<int>(settings.integer("list_result", 0));
  if (serials != nullptr) {
    const auto n =
        std::min<std::size_t>(attached.size(), static_cast<std::size_t>(std::max(count, 0)));
    std::copy_n(attached.begin(), n, serials);
  }
  return static_cast<int>(attached.size());
}

namespace {

std::mutex HELD_LOCK;
std::multiset<std::uint64_t> HELD;  // the serial of every open handle

int open_device(airspy_device** device, const std::uint64_t* wanted) {
  hang_while("open_hangs", wanted != nullptr ? "airspy_open_sn()" : "airspy_open()");
  const auto settings = CONTROL.settings();
  const int result = scripted_result(settings, "open");
  if (result != 0) return result;
  const auto attached = attached_serials(settings);
  if (attached.empty()) return -5;  // not found
  std::uint64_t serial = attached.front();
  if (wanted != nullptr) {
    if (std::find(attached.begin(), attached.end(), *wanted) == attached.end()) return -5;
    serial = *wanted;
  }
  {
    std::lock_guard guard(HELD_LOCK);
    if (settings.integer("exclusive", 0) != 0 && HELD.count(serial) != 0) {
      log_call("open busy");
      return -6;
    }
    HELD.insert(serial);
  }
  auto* opened = new airspy_device;
  opened->serial = serial;
  const auto rates = listed_rates(settings);
  opened->rate = rates.empty() ? 10'000'000 : rates.front();
  *device = opened;
  return 0;
}

}  // namespace

SIM_EXPORT int tarnvik_sim_open_handles() {
  std::lock_guard guard(HELD_LOCK);
  return static_cast<int>(HELD.size());
}

SIM_EXPORT int airspy_open(airspy_device** device) {
  sim::hang_if_named(CONTROL, "airspy_open", -1);
  log_call("airspy_open()");
  return open_device(device, nullptr);
}

#ifndef SIM_WITHOUT_OPEN_SN
SIM_EXPORT int airspy_open_sn(airspy_device** device, std::uint64_t serial_number) {
  sim::hang_if_named(CONTROL, "airspy_open_sn", static_cast<long long>(serial_number));
  log_call(fmt::format("airspy_open_sn({:016X})", serial_number));
  return open_device(device, &serial_number);
}
#endif

#ifndef SIM_WITHOUT_IS_STREAMING
SIM_EXPORT int airspy_is_streaming(airspy_device* device) {
  sim::hang_if_named(CONTROL, "airspy_is_streaming", static_cast<long long>(device->serial));
  log_call("airspy_is_streaming()");
  return device->streaming.load() ? 1 : 0;
}
#endif

SIM_EXPORT int airspy_close(airspy_device* device) {
  sim::hang_if_named(CONTROL, "airspy_close", static_cast<long long>(device->serial));
  log_call("airspy_close()");
  hang_while("close_hangs", "airspy_close()");
  stop_stream(device);
  if (CONTROL.settings().integer("late_callback", 0) != 0 && device->callback != nullptr) {
    log_call("late callback");
    std::vector<std::complex<float>> late(16);
    airspy_transfer t{device, device->ctx, late.data(), static_cast<int>(late.size()), 0, 0};
    device->callback(&t);
  }
  {
    std::lock_guard guard(HELD_LOCK);
    if (auto it = HELD.find(device->serial); it != HELD.end()) HELD.erase(it);
  }
  delete device;
  return 0;
}

// With len 0 the count goes into buffer[0]; otherwise the rates themselves.
SIM_EXPORT int airspy_get_samplerates(airspy_device* device, std::uint32_t* buffer,
                                      std::uint32_t len) {
  sim::hang_if_named(CONTROL, "airspy_get_samplerates", static_cast<long long>(device->serial));
  log_call(fmt::format("airspy_get_samplerates({})", len));
  const auto settings = CONTROL.settings();
  const auto rates = listed_rates(settings);
  if (len == 0) {
    buffer[0] = static_cast<std::uint32_t>(
        settings.integer("rate_count", static_cast<long long>(rates.size())));
    return 0;
  }
  std::copy_n(rates.begin(), std::min<std::size_t>(rates.size(), len), buffer);
  return 0;
}

SIM_EXPORT int airspy_set_samplerate(airspy_device* device, std::uint32_t samplerate) {
  sim::hang_if_named(CONTROL, "airspy_set_samplerate", static_cast<long long>(device->serial));
  log_call(fmt::format("airspy_set_samplerate({})", samplerate));
  const auto settings = CONTROL.settings();
  const auto rates = listed_rates(settings);
  if (std::find(rates.begin(), rates.end(), samplerate) == rates.end()) return INVALID_PARAM;
  const int result = scripted_result(settings, "rate");
  if (result == 0) device->rate = samplerate;
  return result;
}

SIM_EXPORT int airspy_set_sample_type(airspy_device* device, int sample_type) {
  sim::hang_if_named(CONTROL, "airspy_set_sample_type", static_cast<long long>(device->serial));
  log_call(fmt::format("airspy_set_sample_type({})", sample_type));
  return 0;
}

SIM_EXPORT int airspy_start_rx(airspy_device* device, airspy_sample_block_cb_fn callback,
                               void* rx_ctx) {
  sim::hang_if_named(CONTROL, "airspy_start_rx", static_cast<long long>(device->serial));
  log_call("airspy_start_rx()");
  const auto settings = CONTROL.settings();
  const int result = scripted_result(settings, "start");
  if (result != 0) return result;
  stop_stream(device);  // a stream that ended by itself leaves its thread to be joined
  device->running = true;
  device->streaming = true;
  device->callback = callback;
  device->ctx = rx_ctx;
  device->thread = std::thread(stream, device, callback, rx_ctx, settings);
  return 0;
}

SIM_EXPORT int airspy_stop_rx(airspy_device* device) {
  sim::hang_if_named(CONTROL, "airspy_stop_rx", static_cast<long long>(device->serial));
  log_call("airspy_stop_rx()");
  hang_while("stop_hangs", "airspy_stop_rx()");
  stop_stream(device);
  return 0;
}

SIM_EXPORT int airspy_set_freq(airspy_device* device, std::uint32_t freq_hz) {
  sim::hang_if_named(CONTROL, "airspy_set_freq", static_cast<long long>(device->serial));
  log_call(fmt::format("airspy_set_freq({})", freq_hz));
  device->freq = freq_hz;
  return 0;
}

SIM_EXPORT int airspy_set_linearity_gain(airspy_device* device, std::uint8_t value) {
  sim::hang_if_named(CONTROL, "airspy_set_linearity_gain", static_cast<long long>(device->serial));
  log_call(fmt::format("airspy_set_linearity_gain({})", value));
  return 0;
}

SIM_EXPORT int airspy_set_rf_bias(airspy_device* device, std::uint8_t value) {
  sim::hang_if_named(CONTROL, "airspy_set_rf_bias", static_cast<long long>(device->serial));
  log_call(fmt::format("airspy_set_rf_bias({})", value));
  return 0;
}

SIM_EXPORT int airspy_set_packing(airspy_device* device, std::uint8_t value) {
  sim::hang_if_named(CONTROL, "airspy_set_packing", static_cast<long long>(device->serial));
  log_call(fmt::format("airspy_set_packing({})", value));
  return 0;
}

SIM_EXPORT int airspy_version_string_read(airspy_device* device, char* version,
                                          std::uint8_t length) {
  sim::hang_if_named(CONTROL, "airspy_version_string_read", static_cast<long long>(device->serial));
  log_call(fmt::format("airspy_version_string_read({})", length));
  const auto settings = CONTROL.settings();
  const int result = static_cast<int>(settings.integer("version_result", 0));
  if (result != 0) return result;
  const auto text = settings.text("version", "AirSpy NOS v1.0.0-rc10 (stand-in)");
  std::snprintf(version, length, "%s", text.c_str());
  return 0;
}
