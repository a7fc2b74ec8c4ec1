/*
 * Lays out the meter window as one column with Dear ImGui, from receiver choice and pointing over
 * the gauge, level row and spectrum to the status lines and banner. meter_view wraps everything in
 * a one-column table, so each row sizes itself against at most 470 points. Custom parts reserve
 * their space with a Dummy item and then paint into the window draw list inside that rectangle.
 * The level row's Reset button writes back into the application's held maximum through a
 * reference.
 */
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <string_view>

#include "app/meter_geometry.hpp"
#include "app/meter_texts.hpp"
#include "app/panels.hpp"
#include "app/text_wrap.hpp"
#include "app/ui_colours.hpp"
#include "app/ui_fonts.hpp"
#include "base/language.hpp"

namespace tarnvik {

namespace {

constexpr float COLUMN_WIDTH = 470.0f;
constexpr float GAUGE_HEIGHT = 230.0f;
constexpr float SPECTRUM_HEIGHT = 86.0f;
constexpr ImU32 FAILED_COLOUR = IM_COL32(255, 110, 100, 255);

// The width of a full-width item at the current position.
float item_width() {
  // Capped at the column width, so a full-width item never exceeds 470 points even in a wider
  // region.
  return std::min(ImGui::GetContentRegionAvail().x, COLUMN_WIDTH);
}

// n points of empty space on top of the usual item spacing.
void add_space(float n) {
  // Only the vertical cursor moves; the horizontal position is left to the layout.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + n);
}

ImFont* proportional_font() {
  // Falls back to the current font when the body font is missing; small_font in turn falls back to
  // this one.
  return ui_fonts().body != nullptr ? ui_fonts().body : ImGui::GetFont();
}

ImFont* small_font() {
  return ui_fonts().small != nullptr ? ui_fonts().small : proportional_font();
}

ImVec2 text_extent(ImFont* font, float size, std::string_view text) {
  // FLT_MAX as width limit and 0 as wrap width measure the text on a single line.
  return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

// Painted text on whole pixels, so that it stays sharp.
void paint_text(ImDrawList* dl, ImFont* font, float size, ImVec2 pos, ImU32 colour,
                std::string_view text) {
  dl->AddText(font, size, ImVec2(std::round(pos.x), std::round(pos.y)), colour, text.data(),
              text.data() + text.size());
}

void paint_centred_text(ImDrawList* dl, ImFont* font, float size, ImVec2 centre, ImU32 colour,
                        std::string_view text) {
  const ImVec2 extent = text_extent(font, size, text);
  // Centred by half the measured extent on both axes: a 20×14 text centred at (100, 50) starts at
  // (90, 43).
  paint_text(dl, font, size, ImVec2(centre.x - extent.x / 2, centre.y - extent.y / 2), colour,
             text);
}

void radial_segment(ImDrawList* dl, ImVec2 centre, float from, float to, float level, ImU32 colour,
                    float width) {
  // Both ends lie on the same level's direction, `from` and `to` points from the centre, which
  // draws a radial tick or marker.
  dl->AddLine(gauge_point(centre, from, level), gauge_point(centre, to, level), colour, width);
}

void gauge(const MeterApp& app, float w) {
  // The Dummy reserves the gauge's space in the layout; its rectangle becomes the paint area and
  // the clip rectangle.
  ImGui::Dummy(ImVec2(w, GAUGE_HEIGHT));
  const ImVec2 a = ImGui::GetItemRectMin();
  const ImVec2 b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Clipping keeps everything, such as the peak marker reaching 8 points past the radius, within
  // the reserved rectangle.
  dl->PushClipRect(a, b, true);
  const auto [c, r] = gauge_geometry(a, b);

  struct Arc {
    float from, to;
    ImU32 colour;
  };
  // Three scale bands, grey 0–3 dB, orange 3–8 dB and green 8–20 dB, each as an open 12-point
  // polyline on the radius.
  for (const Arc arc :
       {Arc{0, 3, IM_COL32(95, 95, 95, 255)}, Arc{3, 8, IM_COL32(255, 160, 40, 255)},
        Arc{8, 20, IM_COL32(60, 200, 90, 255)}}) {
    const auto points = gauge_arc_points(arc.from, arc.to, c, r);
    dl->AddPolyline(points.data(), static_cast<int>(points.size()), arc.colour, 0, 12.0f);
  }

  const ImU32 text = text_colour();
  ImFont* font = proportional_font();
  // Every dB gets a short tick; each fifth (0, 5, 10, 15, 20) gets a longer, thicker tick and its
  // number 42 points inside the radius.
  for (int level = 0; level <= 20; ++level) {
    const auto v = static_cast<float>(level);
    if (level % 5 == 0) {
      radial_segment(dl, c, r - 10, r - 26, v, text, 2.0f);
      paint_centred_text(dl, font, 14.0f, gauge_point(c, r - 42, v), text, std::to_string(level));
    } else {
      radial_segment(dl, c, r - 10, r - 18, v, with_opacity(text, 0.5f), 1.0f);
    }
  }
  paint_centred_text(dl, font, 12.0f, ImVec2(c.x, c.y + 0.42f * r), with_opacity(text, 0.6f),
                     tr("dB über Rauschen", "dB over noise", "dB au-dessus du bruit"));

  // The held maximum is marked only above 0.5 dB, so a cleared maximum of 0 shows no marker; the
  // marker runs from 8 points outside to 8 inside the radius.
  if (app.peak_db > 0.5f)
    radial_segment(dl, c, r + 8, r - 8, app.peak_db, IM_COL32(70, 150, 255, 255), 3.0f);
  // The needle follows the measured level; gauge_angle clamps it to the scale and puts a NaN level
  // at 0 dB.
  dl->AddLine(c, gauge_point(c, r - 14, app.measurement.snr_db), IM_COL32(240, 60, 50, 255), 3.0f);
  dl->AddCircleFilled(c, 8.0f, text);
  dl->PopClipRect();
}

// The held maximum and the carrier offset, one above the other, wrapped at `width`.
void max_offset_labels(float offset_hz, float peak_db, float width) {
  ImGui::BeginGroup();
  wrapped_text(maximum_text(peak_db), width);
  ImGui::PushStyleColor(ImGuiCol_Text, weak_text_colour());
  wrapped_text(offset_text(offset_hz), width);
  ImGui::PopStyleColor();
  ImGui::EndGroup();
}

// The Reset button at the row's right edge, the labels to its left; everything centred
// vertically in a row of `row_height`, starting at `top`.
void reset_row(float offset_hz, float& peak_db, float left, float right, float top,
               float row_height) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const char* reset = "Reset";
  // The width a Button with this label takes: text plus frame padding on both sides.
  const float button_w = ImGui::CalcTextSize(reset).x + 2 * style.FramePadding.x;
  // Never left of `left`, so in a very narrow row the button stays clear of the big value.
  const float button_x = std::max(left, right - button_w);
  ImGui::SetCursorScreenPos(
      ImVec2(button_x, top + std::round((row_height - ImGui::GetFrameHeight()) / 2)));
  // The click clears the caller's held maximum at once; the labels are formatted afterwards, so
  // they already show 0.0 in this frame.
  if (ImGui::Button(reset)) peak_db = 0.0f;

  const std::string max_text = maximum_text(peak_db);
  const std::string off_text = offset_text(offset_hz);
  const float natural =
      std::max(ImGui::CalcTextSize(max_text.c_str()).x, ImGui::CalcTextSize(off_text.c_str()).x);
  // At least 1 point, so the wrap width stays positive when the button leaves no room.
  const float room = std::max(1.0f, button_x - style.ItemSpacing.x - left);
  // Labels keep their single-line width when it fits, else wrap within the room left of the
  // button.
  const float width = std::min(natural, room);
  const float height = wrapped_text_size(max_text, width).y + style.ItemSpacing.y +
                       wrapped_text_size(off_text, width).y;
  // Right-aligned one item spacing before the button and centred vertically; labels taller than
  // the row start at its top.
  ImGui::SetCursorScreenPos(ImVec2(button_x - style.ItemSpacing.x - width,
                                   top + std::round(std::max(0.0f, row_height - height) / 2)));
  max_offset_labels(offset_hz, peak_db, width);
}

// The large level value, then the held maximum, carrier offset and Reset at the right.
void level_value(float snr_db, float offset_hz, float& peak_db, float w) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  // Falls back to the current font when the large level font is missing.
  ImFont* big = ui_fonts().level != nullptr ? ui_fonts().level : ImGui::GetFont();
  const std::string value = level_text(snr_db);
  const ImVec2 value_size = text_extent(big, 32.0f, value);

  // The labels may wrap in a narrow column, so the row's height depends on them.
  const float labels_room =
      std::max(1.0f, w - value_size.x - 2 * style.ItemSpacing.x - ImGui::CalcTextSize("Reset").x -
                         2 * style.FramePadding.x);
  const float label_h = wrapped_text_size(maximum_text(peak_db), labels_room).y +
                        style.ItemSpacing.y +
                        wrapped_text_size(offset_text(offset_hz), labels_room).y;
  // The row is as tall as the tallest of the value, the two-label stack and a button frame.
  const float row_h = std::max({value_size.y, label_h, ImGui::GetFrameHeight()});

  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The big value is painted directly, centred vertically in the row, and takes no layout space of
  // its own.
  paint_text(dl, big, 32.0f, ImVec2(top_left.x, top_left.y + (row_h - value_size.y) / 2),
             strong_text_colour(), value);
  reset_row(offset_hz, peak_db, top_left.x + value_size.x + style.ItemSpacing.x, top_left.x + w,
            top_left.y, row_h);

  // The row's footprint, so that the next item follows below it.
  ImGui::SetCursorScreenPos(top_left);
  ImGui::Dummy(ImVec2(w, row_h));
}

void spectrum(const MeterApp& app, float w) {
  // As with the gauge, the Dummy's rectangle is the plot area and clip rectangle.
  ImGui::Dummy(ImVec2(w, SPECTRUM_HEIGHT));
  const ImVec2 a = ImGui::GetItemRectMin();
  const ImVec2 b = ImGui::GetItemRectMax();
  const float width = b.x - a.x;
  const float cx = (a.x + b.x) / 2;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(a, b, true);
  // Dark rounded plot background, drawn first so the band, centre line and curve lie on top.
  dl->AddRectFilled(a, b, IM_COL32(10, 12, 14, 255), 6.0f);
  // ±8 kHz of the ±25 kHz span: where the carrier is searched.
  dl->AddRectFilled(ImVec2(cx - 0.16f * width, a.y), ImVec2(cx + 0.16f * width, b.y),
                    IM_COL32(255, 255, 255, 14));
  // Dashed centre line: 3-point dashes every 6 points, the last cut at the bottom edge.
  for (float y = a.y; y < b.y; y += 6.0f) {
    dl->AddLine(ImVec2(cx, y), ImVec2(cx, std::min(y + 3.0f, b.y)), IM_COL32(255, 255, 255, 70),
                1.0f);
  }
  // Fewer than two spectrum values give no points, and then no curve is drawn.
  const auto points = spectrum_points(app.measurement.spectrum, a, b);
  if (!points.empty()) {
    dl->AddPolyline(points.data(), static_cast<int>(points.size()), IM_COL32(70, 220, 100, 255), 0,
                    1.2f);
  }
  const std::string_view label = "\u00B125 kHz";
  ImFont* font = small_font();
  const ImVec2 extent = text_extent(font, 10.0f, label);
  // The span label sits at the top right, 6 points in from the edge and 4 down.
  paint_text(dl, font, 10.0f, ImVec2(b.x - 6 - extent.x, a.y + 4), IM_COL32(255, 255, 255, 150),
             label);
  dl->PopClipRect();
}

// A wrapped label in the small text style.
void small_label(const std::string& text, ImU32 colour, float w) {
  // Push and pop hang on the same condition, so the font stack stays balanced; without a small
  // font the current one is used.
  if (ui_fonts().small != nullptr) ImGui::PushFont(ui_fonts().small);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  wrapped_text(text, w);
  ImGui::PopStyleColor();
  if (ui_fonts().small != nullptr) ImGui::PopFont();
}

// The pointing panel on a faintly shaded, rounded frame with an 8-point margin.
void pointing_frame(MeterApp& app, float w) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  // Two draw-list channels let the background be drawn after the table, once its height is known,
  // yet lie beneath it: content in channel 1, frame in channel 0.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  // The 8-point cell padding gives the panel its margin inside the frame.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 8));
  const bool open = ImGui::BeginTable("pointing", 1, ImGuiTableFlags_PadOuterX, ImVec2(w, 0));
  ImGui::PopStyleVar();
  if (open) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    pointing_panel(app.settings);
    ImGui::EndTable();
  }
  // After EndTable the last item is the table, so its bottom edge is where the frame ends.
  const float bottom = ImGui::GetItemRectMax().y;
  dl->ChannelsSetCurrent(0);
  dl->AddRectFilled(top_left, ImVec2(top_left.x + w, bottom), faint_bg_colour(), 6.0f);
  // Merging puts channel 0, the frame, under channel 1, the panel content.
  dl->ChannelsMerge();
}

void column(MeterApp& app, const MeterStatus& status) {
  // Opening and running both count as busy for the receiver row.
  const bool busy = status.is_opening() || status.is_running();
  receiver_row(app, busy);
  add_space(4);
  channel_selector(app);
  add_space(4);
  pointing_frame(app, item_width());
  add_space(2);
  gauge(app, item_width());
  // The held maximum goes by reference so the Reset button can clear it.
  level_value(app.measurement.snr_db, app.measurement.offset_hz, app.peak_db, item_width());
  spectrum(app, item_width());
  add_space(4);
  receiver_controls(app, status);
  add_space(2);
  const StatusLine line = status_line(status);
  // A failed status is shown in the error colour, any other in the weak text colour.
  small_label(line.text, line.failed ? FAILED_COLOUR : weak_text_colour(), item_width());
  // The audio line appears only while the tone output holds an error.
  if (app.audio.error) {
    small_label(audio_text(*app.audio.error), weak_text_colour(), item_width());
  }
  promo_banner(app, app.settings.lang);
  add_space(4);
  download_button(app, app.settings.lang);
}

}  // namespace

void meter_view(MeterApp& app, const MeterStatus& status) {
  // The column is at most 470 points wide; a one-column table holds it to that width,
  // so that every row inside measures its available width against the column.
  const float w = std::min(ImGui::GetContentRegionAvail().x, COLUMN_WIDTH);
  // Zero cell padding, so the table adds no margin around the column.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(0, 0));
  const bool open = ImGui::BeginTable("meter_column", 1, ImGuiTableFlags_None, ImVec2(w, 0));
  ImGui::PopStyleVar();
  // BeginTable returned false, so nothing is drawn and EndTable must not be called.
  if (!open) return;
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  column(app, status);
  ImGui::EndTable();
}

}  // namespace tarnvik
