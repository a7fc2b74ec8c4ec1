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

// libairspy's opaque device.
struct airspy_device;

// One block of samples as libairspy hands it to the stream callback.
struct airspy_transfer {
  airspy_device* device;
  void* ctx;
  void* samples;
  int sample_count;
  std::uint64_t dropped_samples;
  int sample_type;
};
using airspy_sample_block_cb_fn = int (*)(airspy_transfer* transfer);

// libairspy's entry points, resolved at run time. airspy_open_sn and airspy_is_streaming
// are null when the loaded library lacks them; every user checks before calling.
struct AirspyLib {
  platform::DynamicLibrary module;

  int (*airspy_list_devices)(std::uint64_t* serials, int count) = nullptr;
  int (*airspy_open)(airspy_device** device) = nullptr;
  int (*airspy_open_sn)(airspy_device** device, std::uint64_t serial_number) = nullptr;
  int (*airspy_close)(airspy_device* device) = nullptr;
  int (*airspy_get_samplerates)(airspy_device* device, std::uint32_t* buffer,
                                std::uint32_t len) = nullptr;
  int (*airspy_set_samplerate)(airspy_device* device, std::uint32_t samplerate) = nullptr;
  int (*airspy_set_sample_type)(airspy_device* device, int sample_type) = nullptr;
  int (*airspy_start_rx)(airspy_device* device, airspy_sample_block_cb_fn callback,
                         void* rx_ctx) = nullptr;
  int (*airspy_stop_rx)(airspy_device* device) = nullptr;
  int (*airspy_set_freq)(airspy_device* device, std::uint32_t freq_hz) = nullptr;
  int (*airspy_set_linearity_gain)(airspy_device* device, std::uint8_t value) = nullptr;
  int (*airspy_set_rf_bias)(airspy_device* device, std::uint8_t value) = nullptr;
  int (*airspy_set_packing)(airspy_device* device, std::uint8_t value) = nullptr;
  int (*airspy_version_string_read)(airspy_device* device, char* version,
                                    std::uint8_t length) = nullptr;
  int (*airspy_is_streaming)(airspy_device* device) = nullptr;
};

// The process's libairspy table, loaded at the first successful request and kept from
// then on; a failed load is tried again at the next request. Writes nothing.
std::expected<std::shared_ptr<const AirspyLib>, std::string> load_airspy();

// The same steps on the given slot, looking in the given folder before the system search.
std::expected<std::shared_ptr<const AirspyLib>, std::string> load_airspy(
    DriverSlot<AirspyLib>& slot, const std::optional<std::filesystem::path>& folder);

}  // namespace tarnvik
