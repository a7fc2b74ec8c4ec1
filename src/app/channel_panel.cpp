#include "app/panels.hpp"

namespace tarnvik {

void channel_selector(MeterApp&) {}
void pointing_panel(const Settings&) {}
void satellites_grid(double, double) {}

}  // namespace tarnvik
