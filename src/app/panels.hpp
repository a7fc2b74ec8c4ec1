#pragma once

// The panels of the window. Each draws into the current region of the GUI toolkit.

#include <cstdint>

#include "app/meter_app.hpp"
#include "app/overlay_geometry.hpp"
#include "engine/meter_status.hpp"

struct ImDrawList;

namespace tarnvik {

// Header, then the meter column and the map side by side or stacked.
void layout_responsive(MeterApp& app, const MeterStatus& status);
// Logo, title, and at the row's right edge the location button and language toggles,
// all centred on the row.
void header_panel(MeterApp& app);

// The level-meter column: receiver row and controls, level, gauge, spectrum,
// channel buttons, pointing panel, promo banner and download button.
void meter_view(MeterApp& app, const MeterStatus& status);

// Receiver chooser, re-search and Start/Stop buttons in one row that starts at the
// cursor and spans the available width (Start/Stop at its right end). `busy`: the
// status is Opening or Running.
void receiver_row(MeterApp& app, bool busy);
// Tone and bias-T check boxes and, while running, the gain slider; the row wraps onto
// further lines by itself when it is too narrow.
void receiver_controls(MeterApp& app, const MeterStatus& status);

// One button per channel group, side by side over the available width.
void channel_selector(MeterApp& app);
// Where to point the antenna for the chosen group: a column of labels that claims the
// full available width, for the host to draw its frame around.
void pointing_panel(const Settings& settings);
// The rows of the channel-group table for a location. The caller opens the table:
// ImGui::BeginTable("sats", 4, ...) ... EndTable(); this draws one header row and three
// data rows with TableNextRow/TableNextColumn only.
void satellites_grid(double lat, double lon);

// The floating location window, while one is open.
void location_window(MeterApp& app);

// The map of the antenna location with direction lines.
void map_view(MeterApp& app, float width, float height);
// Direction lines, antenna marker and elevation gauge, drawn by the map over its tiles.
void map_overlays(ImDrawList& painter, const ScreenRect& map, Vec2 antenna,
                  const Settings& settings);

// The animated banner advertising the maker's other product, and its download button.
void promo_banner(MeterApp& app, std::uint8_t lang);
void download_button(MeterApp& app, std::uint8_t lang);

}  // namespace tarnvik
