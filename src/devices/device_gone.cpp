#include "devices/device_gone.hpp"

namespace tarnvik {

namespace {

// Never destroyed: a detached reader may still raise it while the process ends.
const DeviceGoneFlag& process_flag() {
  static const auto* flag = new DeviceGoneFlag(std::make_shared<std::atomic<bool>>(false));
  return *flag;
}

thread_local DeviceGoneFlag bound_flag;

}  // namespace

std::atomic<bool>& device_gone() {
  return bound_flag ? *bound_flag : *process_flag();
}

DeviceGoneFlag device_gone_flag() {
  return bound_flag ? bound_flag : process_flag();
}

void bind_device_gone(DeviceGoneFlag flag) {
  bound_flag = std::move(flag);
}

}  // namespace tarnvik
