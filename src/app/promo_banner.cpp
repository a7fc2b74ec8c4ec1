#include "app/panels.hpp"

namespace tarnvik {

void promo_banner(MeterApp&, std::uint8_t) {}
void download_button(MeterApp&, std::uint8_t) {}

}  // namespace tarnvik
