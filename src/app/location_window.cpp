#include "app/panels.hpp"

namespace tarnvik {

void location_window(MeterApp&) {}

}  // namespace tarnvik
