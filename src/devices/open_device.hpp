#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "devices/device_kind.hpp"
#include "devices/driver_open.hpp"
#include "devices/rtlsdr/rtlsdr_list.hpp"
#include "devices/sdr_device.hpp"

namespace tarnvik {

// Opens the receiver of the given family with the given id (DeviceEntry::id), or
// says why it could not be opened.
std::expected<std::unique_ptr<SdrDevice>, std::string> open_device(DeviceKind kind,
                                                                   const std::string& id);

// How a measuring run opens its receiver: open_device, or a stand-in in tests.
using DeviceOpener = std::function<std::expected<std::unique_ptr<SdrDevice>, std::string>(
    DeviceKind, const std::string&)>;

// The RTL-SDR stick whose list id is exactly `id`; when none has it (or the id is empty),
// the first stick that opens, announced on standard error.
std::expected<std::unique_ptr<SdrDevice>, std::string> open_rtlsdr_by_id(
    const RtlSdrLoader& load, const std::string& id,
    std::chrono::milliseconds open_limit = DEVICE_OPEN_LIMIT);

}  // namespace tarnvik
