/*
 * Builds the text and colours for the channel panel: a label and selected fill for each channel
 * group, the lines telling how to point the antenna at the best satellite for the chosen group,
 * and one table row per group. Group indices read from settings are clamped into range by
 * valid_group, while choose_channel refuses an out-of-range index instead. Text comes from tr in
 * German, English or French. pointing_lines only adds the no-location case; pointing_lines_for
 * builds the lines from given look angles.
 */
#include "app/channel_panel_logic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/outside_text.hpp"
#include "base/language.hpp"
#include "base/number_text.hpp"
#include "sat/channel_groups.hpp"
#include "sat/compass.hpp"

namespace tarnvik {

namespace {

std::uint8_t scale_channel(std::uint8_t value, float factor) {
  // Adding 0.5 before truncation rounds to the nearest value: 200 × 0.75 = 150.0 gives 150, and
  // 201 × 0.75 = 150.75 gives 151.
  const float v = static_cast<float>(value) * factor + 0.5f;
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}

std::uint8_t unpremultiply(std::uint8_t value, std::uint8_t alpha) {
  // Adding alpha/2 before dividing rounds to the nearest value: value 96 at alpha 192 gives (24480
  // + 96) / 192 = 128. A value above alpha would exceed 255 and is capped. Alpha must not be 0.
  const unsigned v = (static_cast<unsigned>(value) * 255u + alpha / 2u) / alpha;
  return static_cast<std::uint8_t>(std::min(v, 255u));
}

std::size_t valid_group(std::uint64_t channel) {
  // With N groups, any index of N or more maps to N − 1, so the table lookups stay in range.
  return static_cast<std::size_t>(std::min<std::uint64_t>(channel, CHANNEL_GROUPS.size() - 1));
}

}  // namespace

std::string channel_label(std::size_t group) {
  return fmt::format("{:.3f} MHz", CHANNEL_GROUPS[valid_group(group)].mhz);
}

Rgba scale_colour(Rgba colour, float factor) {
  // Alpha is scaled along with the colour, so a premultiplied colour stays premultiplied and
  // becomes more transparent rather than changing hue.
  return {scale_channel(colour.r, factor), scale_channel(colour.g, factor),
          scale_channel(colour.b, factor), scale_channel(colour.a, factor)};
}

Rgba selected_channel_fill(std::size_t group) {
  return scale_colour(GROUP_COLOURS[valid_group(group)], 0.75f);
}

Rgba straight_from_premultiplied(Rgba colour) {
  // A fully transparent colour has no recoverable hue, and returning here keeps unpremultiply from
  // dividing by zero.
  if (colour.a == 0) return {0, 0, 0, 0};
  return {unpremultiply(colour.r, colour.a), unpremultiply(colour.g, colour.a),
          unpremultiply(colour.b, colour.a), colour.a};
}

bool choose_channel(MeterApp& app, std::size_t group) {
  // An out-of-range group, or the group already chosen, returns false without calling
  // change_channel, so clicking the active button does nothing.
  if (group >= CHANNEL_GROUPS.size() || group == app.settings.channel) return false;
  change_channel(app, group);
  return true;
}

std::vector<PointingLine> pointing_lines(const Settings& settings) {
  using Style = PointingLine::Style;
  std::vector<PointingLine> lines;
  // Without a location no satellite can be looked up, so this single line is the whole panel.
  if (!settings.has_loc) {
    lines.push_back({Style::Plain, std::string(tr("Kein Standort festgelegt.", "No location set.",
                                                  "Aucune position définie."))});
    return lines;
  }
  return pointing_lines_for(
      settings, best_satellite(settings.lat, settings.lon, valid_group(settings.channel)));
}

std::vector<PointingLine> pointing_lines_for(const Settings& settings, const LookAngles& b) {
  using Style = PointingLine::Style;
  std::vector<PointingLine> lines;
  lines.push_back({Style::Weak, fmt::format("{} · {} · {}", b.satellite->region, b.satellite->name,
                                            longitude_text(b.satellite->lon))});
  // A positive elevation means the satellite is above the horizon.
  if (b.elevation > 0.0) {
    const std::string_view c = compass_point(b.azimuth);
    lines.push_back(
        {Style::Direction,
         fmt::format("{} {:.0f}° ({})    {} {:.0f}°", tr("Azimut", "Azimuth", "Azimut"),
                     round_half_away(b.azimuth), c, tr("Elevation", "Elevation", "Élévation"),
                     round_half_away(b.elevation))});
    // The tilt is measured from horizontal, e.g. elevation 28.4° gives 61.6, shown as 62°.
    const double tilt = round_half_away(90.0 - b.elevation);
    std::string hint;
    // Each sentence is written whole per language because the word order differs. Language 1 gets
    // German, 2 gets French, and any other value gets English.
    switch (current_language()) {
      case 1:
        hint = fmt::format(
            "Antenne Richtung {} drehen und um {:.0f}° aus der Waagerechten kippen. Azimut gilt "
            "für geografisch Nord.",
            c, tilt);
        break;
      case 2:
        hint = fmt::format(
            "Tourner l'antenne vers {} et l'incliner de {:.0f}° par rapport à l'horizontale. "
            "Azimut par rapport au nord géographique.",
            c, tilt);
        break;
      default:
        hint = fmt::format(
            "Turn the antenna towards {} and tilt it {:.0f}° from horizontal. Azimuth refers to "
            "true north.",
            c, tilt);
        break;
    }
    lines.push_back({Style::Hint, std::move(hint)});
    // Below 10° a warning line is added after the hint.
    if (b.elevation < 10.0) {
      lines.push_back(
          {Style::Warning, std::string(tr("Sehr flach über dem Horizont – freie Sicht nötig.",
                                          "Very low above the horizon – a clear view is needed.",
                                          "Très bas sur l'horizon – vue dégagée nécessaire."))});
    }
  } else {
    lines.push_back({Style::NotVisible, std::string(tr("Von deinem Standort nicht sichtbar",
                                                       "Not visible from your location",
                                                       "Non visible depuis votre position"))});
  }
  // Without a place name, the coordinates are shown to four decimals instead.
  lines.push_back({Style::Place, settings.place.empty()
                                     ? fmt::format("\U0001F4CD {:.4f}°, {:.4f}°",
                                                   round_half_away(settings.lat, 4),
                                                   round_half_away(settings.lon, 4))
                                     : fmt::format("\U0001F4CD {}", drawn_text(settings.place))});
  return lines;
}

std::array<std::string_view, 4> satellites_grid_header() {
  return {tr("Frequenz", "Frequency", "Fréquence"), tr("Satellit", "Satellite", "Satellite"),
          tr("Azimut", "Azimuth", "Azimut"), tr("Elevation", "Elevation", "Élévation")};
}

std::array<SatelliteRow, 3> satellite_rows(double lat, double lon) {
  std::array<SatelliteRow, 3> rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Each row i uses group i directly, unclamped, so there is one row per fixed group.
    const LookAngles b = best_satellite(lat, lon, i);
    SatelliteRow& row = rows[i];
    row.frequency = channel_label(i);
    row.satellite = fmt::format("{} {}", b.satellite->region, longitude_text(b.satellite->lon));
    row.visible = b.elevation > 0.0;
    if (row.visible) {
      row.azimuth = fmt::format("{:.0f}° {}", round_half_away(b.azimuth), compass_point(b.azimuth));
      row.elevation = fmt::format("{:.0f}°", round_half_away(b.elevation));
    } else {
      row.azimuth = tr("nicht sichtbar", "not visible", "non visible");
      // An unseen satellite shows a dash in place of an elevation.
      row.elevation = "–";
    }
  }
  return rows;
}

}  // namespace tarnvik
