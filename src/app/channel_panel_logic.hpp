#pragma once

// What the channel buttons, the pointing panel and the satellites grid show and do,
// kept apart from the drawing so it can be checked without a window.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/meter_app.hpp"
#include "app/settings.hpp"
#include "sat/group_colours.hpp"
#include "sat/look_angles.hpp"

namespace tarnvik {

// "1537.100 MHz" for group 0.
std::string channel_label(std::size_t group);

// Each channel times `factor`, plus 0.5, truncated and clamped to 0..255.
Rgba scale_colour(Rgba colour, float factor);

// The fill of the chosen group's button: its colour at three quarters, premultiplied.
Rgba selected_channel_fill(std::size_t group);

// The straight-alpha form of a premultiplied colour (what the toolkit blends with).
Rgba straight_from_premultiplied(Rgba colour);

// A click on the button of `group`: another group than the chosen one becomes the
// channel, drops the held maximum, retunes a running measurement and is saved. The
// chosen group's own button does nothing. True when the channel changed.
bool choose_channel(MeterApp& app, std::size_t group);

// One line of the pointing panel and how it is drawn.
struct PointingLine {
  enum class Style {
    Plain,       // normal text
    Weak,        // dimmed
    Direction,   // 17 points, emphasised
    Hint,        // small, dimmed
    Warning,     // small, orange
    NotVisible,  // 16 points, emphasised, red
    Place,       // small, dimmed, at most PLACE_LABEL_LINES lines, cut with "…"
  };
  Style style;
  std::string text;

  bool operator==(const PointingLine&) const = default;
};

// The place under the pointing lines takes at most this many lines in the panel, however
// long its name: the gauge, the level and the spectrum below it stay in the window. The whole
// name stays in the settings and the location window.
inline constexpr std::size_t PLACE_LABEL_LINES = 2;

// The lines of the pointing panel for the stored location and channel, top to bottom,
// in the current interface language. The pin of the location line is the real
// pictograph; the drawing maps it for the toolkit.
std::vector<PointingLine> pointing_lines(const Settings& settings);

// The same for given look angles of the chosen group's best satellite (used only when
// a location is stored).
std::vector<PointingLine> pointing_lines_for(const Settings& settings, const LookAngles& best);

// The four column titles of the satellites grid.
std::array<std::string_view, 4> satellites_grid_header();

// One data row of the satellites grid.
struct SatelliteRow {
  std::string frequency;  // monospace
  std::string satellite;
  std::string azimuth;  // "not visible" when the satellite is below the horizon
  std::string elevation;
  bool visible;

  bool operator==(const SatelliteRow&) const = default;
};

// The best satellite of each channel group as seen from lat, lon (degrees).
std::array<SatelliteRow, 3> satellite_rows(double lat, double lon);

}  // namespace tarnvik
