/*
 * Pure helpers for the promo banner: splitting the translated text into lines, colours, animation
 * timing and the layout of the scrolling items. Nothing is stored, so the banner recomputes all of
 * it from the time each frame. promo_cycle_length and promo_items add the same widths, gaps and
 * pill padding, so an offset that wraps at the cycle length puts every item back exactly where it
 * started.
 */
#include "app/promo_scroll.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/ui_colours.hpp"
#include "base/language.hpp"

namespace tarnvik {

namespace {

constexpr std::array<ImU32, 4> LINE_COLOURS = {
    IM_COL32(255, 255, 255, 255),
    IM_COL32(236, 231, 223, 255),
    IM_COL32(120, 190, 255, 255),
    IM_COL32(125, 220, 138, 255),
};

}  // namespace

// Splits on '|': each bar ends one line and the text after the last bar is the final line. An
// empty text gives one empty line, and two adjacent bars give an empty line between them.
std::vector<std::string_view> promo_lines() {
  const std::string_view text =
      tr("Der schnelle Breitband-Scanner für RTL-SDR, Airspy, HackRF und SDRplay|"
         "Spektrum, Wasserfall und Receiver|"
         "Velmora Free und Velmora Pro – mit Decodern, Klassifizierer und Analysator|"
         "Für Windows, macOS und Linux|"
         "\u2B07 Jetzt kostenlos herunterladen",
         "The fast wideband scanner for RTL-SDR, Airspy, HackRF and SDRplay|"
         "Spectrum, waterfall and receiver|"
         "Velmora Free and Velmora Pro – with decoders, classifier and analyser|"
         "For Windows, macOS and Linux|"
         "\u2B07 Download now for free",
         "Le scanner large bande rapide pour RTL-SDR, Airspy, HackRF et SDRplay|"
         "Spectre, cascade et récepteur|"
         "Velmora Free et Velmora Pro – avec décodeurs, classificateur et analyseur|"
         "Pour Windows, macOS et Linux|"
         "\u2B07 Téléchargez-le gratuitement");
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = text.find('|', start);
    lines.push_back(text.substr(start, bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return lines;
}

// The call to action keeps dark ink even while hovered; with five lines, the four feature lines
// each get their own colour.
ImU32 promo_line_colour(std::size_t index, std::size_t count, bool hovered) {
  if (index + 1 == count) return PROMO_INK;
  return hovered ? LINE_COLOURS[0] : LINE_COLOURS[index % LINE_COLOURS.size()];
}

float promo_cycle_length(std::span<const float> widths) {
  float length = 2.0f * PROMO_PILL_PAD;
  for (const float w : widths) length += w + PROMO_GAP;
  return length;
}

float promo_scroll_offset(double t, float cycle_length) {
  double s = std::fmod(PROMO_SPEED * t, static_cast<double>(cycle_length));
  // fmod keeps the sign of t, so a negative time is moved back into [0, cycle_length).
  if (s < 0.0) s += cycle_length;
  return static_cast<float>(s);
}

float promo_pulse(double t) {
  // Swings between 0.64 and 1.0 with a period of 2π/3, about 2.1 seconds.
  return static_cast<float>(0.82 + 0.18 * std::sin(3.0 * t));
}

ImU32 promo_pill_colour(float pulse) {
  return with_opacity(PROMO_ACCENT, pulse);
}

float signal_bar_height(int k, double t) {
  static constexpr std::array<double, 4> OMEGA = {4.0, 4.9, 5.8, 6.7};
  static constexpr std::array<double, 4> PHASE = {0.0, 1.7, 3.4, 5.1};
  // The clamp keeps the table index in range. Each bar has its own frequency and phase so the bars
  // move out of step, and 5 + 6·(1 + sin) stays between 5 and 17.
  const auto i = static_cast<std::size_t>(std::clamp(k, 0, 3));
  return static_cast<float>(5.0 + 6.0 * (1.0 + std::sin(OMEGA[i] * t + PHASE[i])));
}

std::vector<PromoItem> promo_items(float badge_edge, float right, float offset,
                                   std::span<const float> widths) {
  std::vector<PromoItem> items;
  if (widths.empty()) return items;
  // For example, a badge edge of 218 and an offset of 40 give 192, left of the badge, which is
  // painted later and hides that part.
  float x = badge_edge + 14.0f - offset;
  // An infinite start such as −∞ would never grow past `right`, and the loop would not end.
  if (!std::isfinite(x)) return items;
  std::size_t line = 0;
  while (x < right) {
    const bool last = line + 1 == widths.size();
    const float end = x + widths[line] + (last ? 2.0f * PROMO_PILL_PAD : 0.0f);
    items.push_back({line, x, end});
    x = end + PROMO_GAP;
    // Wrapping the index repeats the lines as often as the width needs.
    line = (line + 1) % widths.size();
  }
  return items;
}

}  // namespace tarnvik
