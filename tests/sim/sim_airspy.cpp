// Stand-in libairspy: simulated Airspy receivers behind libairspy's C entry points.
//
// Settings (see sim_support.hpp; environment variable TARNVIK_SIM_AIRSPY):
//   serials=a,b       serial numbers in hexadecimal, one per attached Airspy
//                     (default one: A1B2C3D4E5F60708; "serials=" attaches none)
//   list_result=R     result of airspy_list_devices instead of the number of devices
//   open_result=R     result of airspy_open and airspy_open_sn (default 0)
//   samplerates=a,b   sample rates the receiver reports (default 10000000,2500000)
//   version=text      version string (default "AirSpy NOS v1.0.0-rc10 (stand-in)")
//   start_result=R    result of airspy_start_rx (default 0)
//
// Built twice: complete; without the optional airspy_open_sn and airspy_is_streaming
// (SIM_WITHOUT_OPTIONAL).

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "sim_support.hpp"

namespace {

sim::Control CONTROL("TARNVIK_SIM_AIRSPY");

const std::vector<std::string> DEFAULT_SERIALS = {"A1B2C3D4E5F60708"};
const std::vector<std::string> DEFAULT_RATES = {"10000000", "2500000"};

std::vector<std::uint64_t> attached_serials(const sim::Settings& settings) {
  std::vector<std::uint64_t> serials;
  for (const auto& text : settings.list("serials", DEFAULT_SERIALS)) {
    serials.push_back(std::strtoull(text.c_str(), nullptr, 16));
  }
  return serials;
}

}  // namespace

struct airspy_device {
  std::uint64_t serial = 0;
  bool streaming = false;
};

SIM_CONTROL_EXPORTS(CONTROL)

// Writes at most `count` serials and, like the real library, returns how many are attached.
SIM_EXPORT int airspy_list_devices(std::uint64_t* serials, int count) {
  CONTROL.log(fmt::format("airspy_list_devices({})", count));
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

int open_device(airspy_device** device, const std::uint64_t* wanted) {
  const auto settings = CONTROL.settings();
  const int result = static_cast<int>(settings.integer("open_result", 0));
  if (result != 0) return result;
  const auto attached = attached_serials(settings);
  if (attached.empty()) return -5;  // not found
  std::uint64_t serial = attached.front();
  if (wanted != nullptr) {
    if (std::find(attached.begin(), attached.end(), *wanted) == attached.end()) return -5;
    serial = *wanted;
  }
  *device = new airspy_device{serial};
  return 0;
}

}  // namespace

SIM_EXPORT int airspy_open(airspy_device** device) {
  CONTROL.log("airspy_open()");
  return open_device(device, nullptr);
}

#ifndef SIM_WITHOUT_OPTIONAL
SIM_EXPORT int airspy_open_sn(airspy_device** device, std::uint64_t serial_number) {
  CONTROL.log(fmt::format("airspy_open_sn({:016X})", serial_number));
  return open_device(device, &serial_number);
}

SIM_EXPORT int airspy_is_streaming(airspy_device* device) {
  CONTROL.log("airspy_is_streaming()");
  return device->streaming ? 1 : 0;
}
#endif

SIM_EXPORT int airspy_close(airspy_device* device) {
  CONTROL.log("airspy_close()");
  delete device;
  return 0;
}

// With len 0 the count goes into buffer[0]; otherwise the rates themselves.
SIM_EXPORT int airspy_get_samplerates(airspy_device*, std::uint32_t* buffer, std::uint32_t len) {
  CONTROL.log(fmt::format("airspy_get_samplerates({})", len));
  const auto rates = CONTROL.settings().list("samplerates", DEFAULT_RATES);
  if (len == 0) {
    buffer[0] = static_cast<std::uint32_t>(rates.size());
    return 0;
  }
  for (std::size_t i = 0; i < rates.size() && i < len; ++i) {
    buffer[i] = static_cast<std::uint32_t>(sim::parse_integer(rates[i]));
  }
  return 0;
}

SIM_EXPORT int airspy_set_samplerate(airspy_device*, std::uint32_t samplerate) {
  CONTROL.log(fmt::format("airspy_set_samplerate({})", samplerate));
  return 0;
}

SIM_EXPORT int airspy_set_sample_type(airspy_device*, int sample_type) {
  CONTROL.log(fmt::format("airspy_set_sample_type({})", sample_type));
  return 0;
}

SIM_EXPORT int airspy_start_rx(airspy_device* device, int (*)(void*), void*) {
  CONTROL.log("airspy_start_rx()");
  const int result = static_cast<int>(CONTROL.settings().integer("start_result", 0));
  if (result == 0) device->streaming = true;
  return result;
}

SIM_EXPORT int airspy_stop_rx(airspy_device* device) {
  CONTROL.log("airspy_stop_rx()");
  device->streaming = false;
  return 0;
}

SIM_EXPORT int airspy_set_freq(airspy_device*, std::uint32_t freq_hz) {
  CONTROL.log(fmt::format("airspy_set_freq({})", freq_hz));
  return 0;
}

SIM_EXPORT int airspy_set_linearity_gain(airspy_device*, std::uint8_t value) {
  CONTROL.log(fmt::format("airspy_set_linearity_gain({})", value));
  return 0;
}

SIM_EXPORT int airspy_set_rf_bias(airspy_device*, std::uint8_t value) {
  CONTROL.log(fmt::format("airspy_set_rf_bias({})", value));
  return 0;
}

SIM_EXPORT int airspy_set_packing(airspy_device*, std::uint8_t value) {
  CONTROL.log(fmt::format("airspy_set_packing({})", value));
  return 0;
}

SIM_EXPORT int airspy_version_string_read(airspy_device*, char* version, std::uint8_t length) {
  CONTROL.log(fmt::format("airspy_version_string_read({})", length));
  const auto text = CONTROL.settings().text("version", "AirSpy NOS v1.0.0-rc10 (stand-in)");
  std::snprintf(version, length, "%s", text.c_str());
  return 0;
}
