#pragma once

#include <expected>
#include <memory>
#include <string>

#include "devices/sdr_device.hpp"

namespace tarnvik {

// Opens the SDRplay RSP with the serial in the id (":T2" selects tuner 2 of an RSPduo).
std::expected<std::unique_ptr<SdrDevice>, std::string> open_sdrplay(const std::string& id);

}  // namespace tarnvik
