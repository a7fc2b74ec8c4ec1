#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "devices/device_kind.hpp"
#include "engine/meter_command.hpp"
#include "engine/meter_shared.hpp"

namespace tarnvik {

// The measuring loop on a receiver. Returns a failure text, or nothing when the run
// ended by Stop.
std::optional<std::string> run_device_loop(MeterShared& shared, CommandReceiver& commands,
                                           const Notify& notify, DeviceKind kind,
                                           const std::string& device_id, double freq_hz,
                                           std::optional<std::int32_t> saved_gain, bool bias);

}  // namespace tarnvik
