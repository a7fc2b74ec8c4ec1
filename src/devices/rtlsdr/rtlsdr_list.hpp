#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/device_entry.hpp"
#include "devices/rtlsdr/rtlsdr_lib.hpp"

namespace tarnvik {

// Where a caller gets librtlsdr from: the process's table by default, a test's own copy
// otherwise.
using RtlSdrLoader = std::function<std::expected<std::shared_ptr<const RtlSdrLib>, std::string>()>;

// The process's own librtlsdr (load_rtlsdr).
RtlSdrLoader process_rtlsdr_loader();

// One RTL-SDR stick as librtlsdr reports it.
struct RtlSdrInfo {
  std::string name;         // USB product string when readable and not blank, else the device name
  std::uint32_t index = 0;  // librtlsdr device index
  std::string serial;       // USB serial string, trimmed; empty when unreadable

  bool operator==(const RtlSdrInfo&) const = default;
};

// The serials of a KrakenSDR's five receivers, channel 0 first.
inline constexpr std::array<std::string_view, 5> KRAKENSDR_SERIALS = {"1000", "1001", "1002",
                                                                      "1003", "1004"};

// One record per device index, in index order.
std::vector<RtlSdrInfo> collect_rtlsdr_devices(const RtlSdrLib& lib);
// The same through the process's loader; none when librtlsdr cannot be loaded.
std::vector<RtlSdrInfo> collect_rtlsdr_devices();

// The KrakenSDR channel (0..4) of the stick with `serial`, judged among the serials of all
// sticks: a KrakenSDR serial counts only when at least two of the five are attached.
std::optional<std::uint8_t> krakensdr_channel(std::span<const std::string> serials,
                                              std::string_view serial);

// The list entries of the sticks; position k is librtlsdr device index k.
std::vector<DeviceEntry> list_rtlsdr(const std::vector<RtlSdrInfo>& records);
std::vector<DeviceEntry> list_rtlsdr(const RtlSdrLib& lib);
std::vector<DeviceEntry> list_rtlsdr(const RtlSdrLoader& load);
std::vector<DeviceEntry> list_rtlsdr();

}  // namespace tarnvik
