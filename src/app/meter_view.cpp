#include "app/panels.hpp"

namespace tarnvik {

void meter_view(MeterApp&, const MeterStatus&) {}

}  // namespace tarnvik
