#include "devices/sdrplay/sdrplay_device.hpp"

namespace tarnvik {

std::expected<std::unique_ptr<SdrDevice>, std::string> open_sdrplay(const std::string&) {
  return std::unexpected(std::string("SDRplay receivers are not supported in this build"));
}

}  // namespace tarnvik
