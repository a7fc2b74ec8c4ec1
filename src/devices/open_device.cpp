#include "devices/open_device.hpp"

#include "devices/airspy/airspy_device.hpp"
#include "devices/sdrplay/sdrplay_device.hpp"

namespace tarnvik {

std::expected<std::unique_ptr<SdrDevice>, std::string> open_device(DeviceKind kind,
                                                                   const std::string& id) {
  switch (kind) {
    case DeviceKind::Airspy:
      return open_airspy(id);
    case DeviceKind::SdrPlay:
      return open_sdrplay(id);
    case DeviceKind::RtlSdr:
      break;
  }
  return std::unexpected(std::string("RTL-SDR receivers are not supported in this build"));
}

}  // namespace tarnvik
