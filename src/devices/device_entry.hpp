#pragma once

#include <cstdint>
#include <string>

#include "devices/device_kind.hpp"

namespace tarnvik {

// The most receivers taken from one driver: a count above it is a driver's fault, and
// the receivers past it are left out.
inline constexpr std::uint32_t MAX_DEVICES_PER_DRIVER = 256;

// One receiver found by the receiver search.
struct DeviceEntry {
  std::string id;     // stable key; kept in the settings as `device`
  std::string label;  // what the chooser and the console list show
  DeviceKind kind = DeviceKind::RtlSdr;

  bool operator==(const DeviceEntry&) const = default;
};

}  // namespace tarnvik
