#include "app/panels.hpp"

namespace tarnvik {

void receiver_row(MeterApp&, bool) {}
void receiver_controls(MeterApp&, const MeterStatus&) {}

}  // namespace tarnvik
