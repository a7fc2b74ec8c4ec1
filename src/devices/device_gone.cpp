#include "devices/device_gone.hpp"

namespace tarnvik {

std::atomic<bool> device_gone{false};

}  // namespace tarnvik
