// Stand-in librtlsdr: simulated RTL-SDR sticks behind librtlsdr's C entry points.
//
// Settings (see sim_support.hpp; environment variable TARNVIK_SIM_RTLSDR):
//   count=N           sticks attached (default 1)
//   names=a,b         device names by index (default "Generic RTL2832U OEM")
//   products=a,b      USB product strings by index (default "RTL2838UHIDIR")
//   serials=a,b       USB serial strings by index (default 00000001, 00000002, …)
//   usb_strings=a,b   result of rtlsdr_get_device_usb_strings by index (default 0)
//   open_result=a,b   result of rtlsdr_open by index (default 0)
//   gains=a,b         tuner gains in tenths of a dB (default: the R820T's 29 steps)
// rtlsdr_read_sync delivers silence (bytes of 128), paced to the sample rate.
//
// Built three times: complete; without the optional entry points (SIM_WITHOUT_OPTIONAL);
// without rtlsdr_cancel_async (SIM_WITHOUT_CANCEL_ASYNC).

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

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

// Name texts handed out by pointer must outlive the call.
thread_local std::string NAME;

}  // namespace

struct rtlsdr_dev {
  std::uint32_t index = 0;
  std::uint32_t sample_rate = 2'400'000;
};

SIM_CONTROL_EXPORTS(CONTROL)

SIM_EXPORT std::uint32_t rtlsdr_get_device_count() {
  CONTROL.log("rtlsdr_get_device_count()");
  return static_cast<std::uint32_t>(CONTROL.settings().integer("count", 1));
}

SIM_EXPORT const char* rtlsdr_get_device_name(std::uint32_t index) {
  CONTROL.log(fmt::format("rtlsdr_get_device_name({})", index));
  const auto settings = CONTROL.settings();
  if (index >= settings.integer("count", 1)) return "";
  NAME = entry(settings.list("names"), index, "Generic RTL2832U OEM");
  return NAME.c_str();
}

#ifndef SIM_WITHOUT_OPTIONAL
SIM_EXPORT int rtlsdr_get_device_usb_strings(std::uint32_t index, char* manufact, char* product,
                                             char* serial) {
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
  CONTROL.log(fmt::format("rtlsdr_open({})", index));
  const auto settings = CONTROL.settings();
  if (index >= settings.integer("count", 1)) return -1;
  const auto result = sim::parse_integer(entry(settings.list("open_result"), index, "0"));
  if (result != 0) return static_cast<int>(result);
  *dev = new rtlsdr_dev{index};
  return 0;
}

SIM_EXPORT int rtlsdr_close(rtlsdr_dev* dev) {
  CONTROL.log("rtlsdr_close()");
  delete dev;
  return 0;
}

SIM_EXPORT int rtlsdr_set_sample_rate(rtlsdr_dev* dev, std::uint32_t rate) {
  CONTROL.log(fmt::format("rtlsdr_set_sample_rate({})", rate));
  dev->sample_rate = rate;
  return 0;
}

SIM_EXPORT int rtlsdr_set_center_freq(rtlsdr_dev*, std::uint32_t freq) {
  CONTROL.log(fmt::format("rtlsdr_set_center_freq({})", freq));
  return 0;
}

SIM_EXPORT int rtlsdr_set_tuner_gain_mode(rtlsdr_dev*, int manual) {
  CONTROL.log(fmt::format("rtlsdr_set_tuner_gain_mode({})", manual));
  return 0;
}

SIM_EXPORT int rtlsdr_set_tuner_gain(rtlsdr_dev*, int gain) {
  CONTROL.log(fmt::format("rtlsdr_set_tuner_gain({})", gain));
  return 0;
}

// Like the real library: with a null list only the count is returned.
SIM_EXPORT int rtlsdr_get_tuner_gains(rtlsdr_dev*, int* gains) {
  CONTROL.log("rtlsdr_get_tuner_gains()");
  const auto list = CONTROL.settings().list("gains", R820T_GAINS);
  if (gains != nullptr) {
    for (std::size_t i = 0; i < list.size(); ++i)
      gains[i] = static_cast<int>(sim::parse_integer(list[i]));
  }
  return static_cast<int>(list.size());
}

SIM_EXPORT int rtlsdr_set_agc_mode(rtlsdr_dev*, int on) {
  CONTROL.log(fmt::format("rtlsdr_set_agc_mode({})", on));
  return 0;
}

SIM_EXPORT int rtlsdr_set_freq_correction(rtlsdr_dev*, int ppm) {
  CONTROL.log(fmt::format("rtlsdr_set_freq_correction({})", ppm));
  return 0;
}

SIM_EXPORT int rtlsdr_reset_buffer(rtlsdr_dev*) {
  CONTROL.log("rtlsdr_reset_buffer()");
  return 0;
}

SIM_EXPORT int rtlsdr_read_sync(rtlsdr_dev* dev, void* buf, int len, int* n_read) {
  std::memset(buf, 128, static_cast<std::size_t>(len));
  *n_read = len;
  const double seconds = dev->sample_rate > 0 ? (len / 2.0) / dev->sample_rate : 0.01;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return 0;
}

// The program reads synchronously; the asynchronous pair only has to exist.
SIM_EXPORT int rtlsdr_read_async(rtlsdr_dev*, void (*)(unsigned char*, std::uint32_t, void*), void*,
                                 std::uint32_t, std::uint32_t) {
  CONTROL.log("rtlsdr_read_async()");
  return -1;
}

#ifndef SIM_WITHOUT_CANCEL_ASYNC
SIM_EXPORT int rtlsdr_cancel_async(rtlsdr_dev*) {
  CONTROL.log("rtlsdr_cancel_async()");
  return 0;
}
#endif

#ifndef SIM_WITHOUT_OPTIONAL
SIM_EXPORT int rtlsdr_set_bias_tee(rtlsdr_dev*, int on) {
  CONTROL.log(fmt::format("rtlsdr_set_bias_tee({})", on));
  return 0;
}

SIM_EXPORT int rtlsdr_set_bias_tee_gpio(rtlsdr_dev*, int gpio, int on) {
  CONTROL.log(fmt::format("rtlsdr_set_bias_tee_gpio({}, {})", gpio, on));
  return 0;
}

SIM_EXPORT int rtlsdr_set_direct_sampling(rtlsdr_dev*, int on) {
  CONTROL.log(fmt::format("rtlsdr_set_direct_sampling({})", on));
  return 0;
}
#endif
