#pragma once

#include <expected>
#include <memory>
#include <string>

#include "devices/sdr_device.hpp"

namespace tarnvik {

// Opens the Airspy whose serial the id holds in hexadecimal (empty: the first one).
std::expected<std::unique_ptr<SdrDevice>, std::string> open_airspy(const std::string& id);

}  // namespace tarnvik
