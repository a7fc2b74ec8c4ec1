#pragma once

#include <string>

#include "devices/device_kind.hpp"

namespace tarnvik {

// One receiver found by the receiver search.
struct DeviceEntry {
  std::string id;     // stable key; kept in the settings as `device`
  std::string label;  // what the chooser and the console list show
  DeviceKind kind = DeviceKind::RtlSdr;

  bool operator==(const DeviceEntry&) const = default;
};

}  // namespace tarnvik
