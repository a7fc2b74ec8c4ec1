#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "devices/driver_library.hpp"
#include "platform/dynamic_library.hpp"

namespace tarnvik {

// librtlsdr's opaque device.
struct rtlsdr_dev;
using rtlsdr_read_async_cb_t = void (*)(unsigned char* buf, std::uint32_t len, void* ctx);

// librtlsdr's entry points, resolved at run time. The three optional ones at the top and
// rtlsdr_get_device_usb_strings are null when the loaded library lacks them; every user
// checks before calling.
struct RtlSdrLib {
  platform::DynamicLibrary module;

  int (*rtlsdr_set_bias_tee)(rtlsdr_dev* dev, int on) = nullptr;
  int (*rtlsdr_set_bias_tee_gpio)(rtlsdr_dev* dev, int gpio, int on) = nullptr;
  int (*rtlsdr_set_direct_sampling)(rtlsdr_dev* dev, int on) = nullptr;
  std::uint32_t (*rtlsdr_get_device_count)() = nullptr;
  const char* (*rtlsdr_get_device_name)(std::uint32_t index) = nullptr;
  int (*rtlsdr_get_device_usb_strings)(std::uint32_t index, char* manufact, char* product,
                                       char* serial) = nullptr;
  int (*rtlsdr_open)(rtlsdr_dev** dev, std::uint32_t index) = nullptr;
  int (*rtlsdr_close)(rtlsdr_dev* dev) = nullptr;
  int (*rtlsdr_set_sample_rate)(rtlsdr_dev* dev, std::uint32_t rate) = nullptr;
  int (*rtlsdr_set_center_freq)(rtlsdr_dev* dev, std::uint32_t freq) = nullptr;
  int (*rtlsdr_set_tuner_gain_mode)(rtlsdr_dev* dev, int manual) = nullptr;
  int (*rtlsdr_set_tuner_gain)(rtlsdr_dev* dev, int gain) = nullptr;
  int (*rtlsdr_get_tuner_gains)(rtlsdr_dev* dev, int* gains) = nullptr;
  int (*rtlsdr_set_agc_mode)(rtlsdr_dev* dev, int on) = nullptr;
  int (*rtlsdr_set_freq_correction)(rtlsdr_dev* dev, int ppm) = nullptr;
  int (*rtlsdr_reset_buffer)(rtlsdr_dev* dev) = nullptr;
  int (*rtlsdr_read_async)(rtlsdr_dev* dev, rtlsdr_read_async_cb_t cb, void* ctx,
                           std::uint32_t buf_num, std::uint32_t buf_len) = nullptr;
  int (*rtlsdr_read_sync)(rtlsdr_dev* dev, void* buf, int len, int* n_read) = nullptr;
  int (*rtlsdr_cancel_async)(rtlsdr_dev* dev) = nullptr;
};

// The process's librtlsdr table, loaded at the first successful request and kept from
// then on; a failed load is tried again at the next request. Writes nothing.
std::expected<std::shared_ptr<const RtlSdrLib>, std::string> load_rtlsdr();

// The same steps on the given slot, looking in the given folder before the system search.
std::expected<std::shared_ptr<const RtlSdrLib>, std::string> load_rtlsdr(
    DriverSlot<RtlSdrLib>& slot, const std::optional<std::filesystem::path>& folder);

}  // namespace tarnvik
