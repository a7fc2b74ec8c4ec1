#pragma once

// The panels of the window. Each draws into the current region of the GUI toolkit.

#include <cstdint>

#include "app/meter_app.hpp"
#include "engine/meter_status.hpp"

namespace tarnvik {

// Header, then the meter column and the map side by side or stacked.
void layout_responsive(MeterApp& app, const MeterStatus& status);

// The level-meter column: receiver row and controls, level, gauge, spectrum,
// channel buttons, pointing panel, promo banner and download button.
void meter_view(MeterApp& app, const MeterStatus& status);

// Receiver chooser, re-search and Start/Stop buttons in one row.
void receiver_row(MeterApp& app, bool busy);
// Gain slider, tone and bias-T check boxes.
void receiver_controls(MeterApp& app, const MeterStatus& status);

// One button per channel group.
void channel_selector(MeterApp& app);
// Where to point the antenna for the chosen group.
void pointing_panel(const Settings& settings);
// The table of channel groups for a location, inside the location window.
void satellites_grid(double lat, double lon);

// The floating location window, while one is open.
void location_window(MeterApp& app);

// The map of the antenna location with direction lines.
void map_view(MeterApp& app, float width, float height);

// The animated banner advertising the maker's other product, and its download button.
void promo_banner(MeterApp& app, std::uint8_t lang);
void download_button(MeterApp& app, std::uint8_t lang);

}  // namespace tarnvik
