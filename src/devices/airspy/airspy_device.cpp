#include "devices/airspy/airspy_device.hpp"

namespace tarnvik {

std::expected<std::unique_ptr<SdrDevice>, std::string> open_airspy(const std::string&) {
  return std::unexpected(std::string("Airspy receivers are not supported in this build"));
}

}  // namespace tarnvik
