/*
 * Draws the animated promo banner and the download button for the meter column with Dear ImGui,
 * and holds no state between frames. The banner takes an invisible button of fixed height, then
 * paints onto the window draw list inside that button's clip rectangle. It paints in this order:
 * background, scrolling lines, fade edges, title badge, border. Scroll position, pill pulse and
 * bar heights are all derived from ImGui's clock through the promo_scroll helpers. Clicks open a
 * language-specific link through `app.ui`, which also receives the repaint requests that keep the
 * animation moving.
 */
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "app/keyboard_focus.hpp"
#include "app/panels.hpp"
#include "app/promo_links.hpp"
#include "app/promo_scroll.hpp"
#include "app/ui_colours.hpp"
#include "app/ui_fonts.hpp"
#include "base/language.hpp"

namespace tarnvik {

namespace {

constexpr float BANNER_HEIGHT = 30.0f;
constexpr float TEXT_SIZE = 13.0f;
// Caps the width of both the banner and the download button.
constexpr float COLUMN_WIDTH = 470.0f;

// Falls back from the banner font to the body font and then to ImGui's current font, so a font
// pointer is returned even when the custom fonts are not loaded.
ImFont* banner_font() {
  if (ui_fonts().banner != nullptr) return ui_fonts().banner;
  return ui_fonts().body != nullptr ? ui_fonts().body : ImGui::GetFont();
}

// Passes an end pointer because the promo lines are substrings of one text and are not
// null-terminated; FLT_MAX and a wrap width of 0 lay the text out on a single line.
ImVec2 text_extent(ImFont* font, std::string_view text) {
  return font->CalcTextSizeA(TEXT_SIZE, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

void paint_text(ImDrawList* dl, ImFont* font, ImVec2 pos, ImU32 colour, std::string_view text) {
  // Text is placed on whole points so glyphs start on pixel boundaries.
  dl->AddText(font, TEXT_SIZE, ImVec2(std::round(pos.x), std::round(pos.y)), colour, text.data(),
              text.data() + text.size());
}

}  // namespace

void promo_banner(MeterApp& app, std::uint8_t lang) {
  const float w = std::min(ImGui::GetContentRegionAvail().x, COLUMN_WIDTH);
  // Keeps the button size positive when the region has no width left.
  const bool clicked = ImGui::InvisibleButton("promo", ImVec2(std::max(w, 1.0f), BANNER_HEIGHT));
  const bool hovered = pointer_hovers_item();
  // Scrolled out of its area, or clipped away in a minimized window.
  const bool on_screen = ImGui::IsItemVisible();
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  const ImVec2 r0 = ImGui::GetItemRectMin();
  const ImVec2 r1 = ImGui::GetItemRectMax();
  const float x0 = r0.x, y0 = r0.y, x1 = r1.x, y1 = r1.y;
  // The vertical centre that lines, pill, diamonds, bars and title are all aligned on.
  const float ym = (y0 + y1) / 2;
  const double t = ImGui::GetTime();

  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Clips to the button so text scrolling past the right end does not spill out of the banner.
  dl->PushClipRect(r0, r1, true);
  dl->AddRectFilled(r0, r1, PROMO_BACKGROUND, 6.0f);

  ImFont* font = banner_font();
  // `widths` and `heights` run parallel to `lines`, and each item's `line` index reads all three.
  const std::vector<std::string_view> lines = promo_lines();
  std::vector<float> widths;
  std::vector<float> heights;
  for (const auto line : lines) {
    const ImVec2 e = text_extent(font, line);
    widths.push_back(e.x);
    heights.push_back(e.y);
  }
  const std::string_view title = "Velmora SDR";
  const ImVec2 title_size = text_extent(font, title);
  // Right edge of the title badge, 6 points past the title, which starts at x0 + 32. For example,
  // x0 = 100 and a title 80 wide give xT = 218.
  const float xT = x0 + title_size.x + 38;

  // The scrolling lines; the badge painted afterwards hides what has moved under it.
  const float offset = promo_scroll_offset(t, promo_cycle_length(widths));
  const ImU32 pill = hovered ? IM_COL32(255, 255, 255, 255) : promo_pill_colour(promo_pulse(t));
  for (const PromoItem& item : promo_items(xT, x1, offset, widths)) {
    const float text_y = ym - heights[item.line] / 2;
    const ImU32 colour = promo_line_colour(item.line, lines.size(), hovered);
    // The last line is the call to action: its pill spans item.x to item.end, which includes both
    // paddings, and its text is inset by one padding.
    if (item.line + 1 == lines.size()) {
      dl->AddRectFilled(ImVec2(item.x, ym - 10), ImVec2(item.end, ym + 10), pill, 10.0f);
      paint_text(dl, font, ImVec2(item.x + PROMO_PILL_PAD, text_y), colour, lines[item.line]);
    } else {
      paint_text(dl, font, ImVec2(item.x, text_y), colour, lines[item.line]);
    }
    // The diamond sits in the middle of the gap that promo_items leaves after every item.
    const float dx = item.end + PROMO_GAP / 2;
    const std::array<ImVec2, 4> diamond = {ImVec2(dx, ym - 3.5f), ImVec2(dx + 3.5f, ym),
                                           ImVec2(dx, ym + 3.5f), ImVec2(dx - 3.5f, ym)};
    dl->AddConvexPolyFilled(diamond.data(), static_cast<int>(diamond.size()), PROMO_ACCENT);
  }

  // Soft edges where the text enters and leaves.
  const ImU32 clear = PROMO_BACKGROUND & ~IM_COL32_A_MASK;
  // Each fade is 26 points wide and runs from the opaque background to the same colour with alpha
  // cleared. The corner colours go upper-left, upper-right, lower-right, lower-left, so this one
  // fades out towards the right.
  dl->AddRectFilledMultiColor(ImVec2(xT, y0 + 1), ImVec2(xT + 26, y1 - 1), PROMO_BACKGROUND, clear,
                              clear, PROMO_BACKGROUND);
  dl->AddRectFilledMultiColor(ImVec2(x1 - 26, y0 + 1), ImVec2(x1, y1 - 1), clear, PROMO_BACKGROUND,
                              PROMO_BACKGROUND, clear);

  // Title badge with an arrow head, four bouncing signal bars and the title.
  dl->AddRectFilled(r0, ImVec2(xT, y1), PROMO_ACCENT, 6.0f, ImDrawFlags_RoundCornersLeft);
  dl->AddTriangleFilled(ImVec2(xT - 0.5f, y0), ImVec2(xT + 9, ym), ImVec2(xT - 0.5f, y1),
                        PROMO_ACCENT);
  // Bars are 3 wide and 5 apart from x0 + 9, so the fourth ends at x0 + 27, before the title.
  // Their bottoms sit at ym + 8 while their heights vary between 5 and 17.
  for (int k = 0; k < 4; ++k) {
    const float bx = x0 + 9 + 5 * static_cast<float>(k);
    dl->AddRectFilled(ImVec2(bx, ym + 8 - signal_bar_height(k, t)), ImVec2(bx + 3, ym + 8),
                      PROMO_INK, 1.0f);
  }
  paint_text(dl, font, ImVec2(x0 + 32, ym - title_size.y / 2), PROMO_INK, title);

  // The painter strokes half a point inside the corners it is given, so corners on whole
  // points give a line on exactly one pixel row and column.
  dl->AddRect(ImVec2(std::round(x0), std::round(y0)), ImVec2(std::round(x1), std::round(y1)),
              hovered ? PROMO_ACCENT : with_opacity(PROMO_ACCENT, 128.0f / 255.0f), 6.0f, 0, 1.0f);
  dl->PopClipRect();
  draw_focus_frame();

  // Without `app.ui` the banner still draws, but it neither asks for repaints nor opens links.
  if (app.ui != nullptr) {
    // The animation asks for frames only while someone can see it.
    if (on_screen && app.ui->window_shown())
      app.ui->request_repaint_after(std::chrono::milliseconds(33));
    if (clicked) app.ui->open_url(banner_link(lang));
  }
}

// Same width cap as the banner; the fixed font and text colour are pushed around the button and
// popped right after it.
void download_button(MeterApp& app, std::uint8_t lang) {
  const float w = std::min(ImGui::GetContentRegionAvail().x, COLUMN_WIDTH);
  const std::string text(tr("\u2B07 Kostenlose Version von Velmora herunterladen",
                            "\u2B07 Download free version of Velmora",
                            "\u2B07 Télécharger la version gratuite de Velmora"));
  ImFont* font = banner_font();
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, strong_text_colour());
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 label = ImGui::CalcTextSize(text.c_str());
  // The button fills the column but grows to fit the label with its frame padding, and is never
  // lower than the banner.
  const ImVec2 size(std::max(w, label.x + 2 * style.FramePadding.x),
                    std::max(BANNER_HEIGHT, label.y + 2 * style.FramePadding.y));
  // The ID hashes the whole string, so it differs from that of any other widget showing the same
  // text.
  const bool clicked = ImGui::Button((text + "##download").c_str(), size);
  ImGui::PopStyleColor();
  ImGui::PopFont();
  if (pointer_hovers_item()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (clicked && app.ui != nullptr) app.ui->open_url(download_link(lang));
}

}  // namespace tarnvik
