#include "engine/device_loop.hpp"

namespace tarnvik {

std::optional<std::string> run_device_loop(MeterShared&, CommandReceiver&, const Notify&,
                                           DeviceKind, const std::string&, double,
                                           std::optional<std::int32_t>, bool) {
  return std::string("receivers are not supported in this build");
}

}  // namespace tarnvik
