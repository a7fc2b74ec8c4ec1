#pragma once

#include <imgui.h>

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace tarnvik {

// The promo banner's fixed colours.
inline constexpr ImU32 PROMO_BACKGROUND = IM_COL32(22, 24, 28, 255);
inline constexpr ImU32 PROMO_ACCENT = IM_COL32(255, 181, 71, 255);
inline constexpr ImU32 PROMO_INK = IM_COL32(13, 14, 16, 255);
inline constexpr float PROMO_SPEED = 42.0f;  // points per second, right to left
inline constexpr float PROMO_GAP = 30.0f;    // between items, a diamond in the middle
inline constexpr float PROMO_PILL_PAD = 10.0f;

// The promo lines in the current language; the last one is the call to action.
std::vector<std::string_view> promo_lines();

// Colour of line `index` of `count`: feature lines cycle through four colours (all white
// while the banner is hovered); the call to action is dark ink on its pill.
ImU32 promo_line_colour(std::size_t index, std::size_t count, bool hovered);

// Length of one pass through all lines, the pill's padding included.
float promo_cycle_length(std::span<const float> widths);
// How far the text has moved left at time `t` (seconds), within one cycle.
float promo_scroll_offset(double t, float cycle_length);
// The pill's brightness, 0.64..1, pulsing about twice a second.
float promo_pulse(double t);
// The accent orange at opacity `pulse`.
ImU32 promo_pill_colour(float pulse);
// Height of signal bar k (0..3) of the title badge, 5..17 points.
float signal_bar_height(int k, double t);

// One scrolling item: line `line` from x to end (the pill included for the last line).
struct PromoItem {
  std::size_t line = 0;
  float x = 0.0f;
  float end = 0.0f;
};
// The items to draw: the first starts at badge_edge + 14 − offset, each next one 30
// points after the previous end, cycling through the lines, for as long as an item
// would start left of `right`.
std::vector<PromoItem> promo_items(float badge_edge, float right, float offset,
                                   std::span<const float> widths);

}  // namespace tarnvik
