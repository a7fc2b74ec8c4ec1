#include "app/panels.hpp"

namespace tarnvik {

void map_view(MeterApp&, float, float) {}

}  // namespace tarnvik
