#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/channel_panel_logic.hpp"
#include "app/panels.hpp"
#include "app/text_wrap.hpp"
#include "app/ui_colours.hpp"
#include "app/ui_fonts.hpp"
#include "app/ui_text.hpp"
#include "sat/channel_groups.hpp"

namespace tarnvik {

namespace {

constexpr float CHANNEL_BUTTON_HEIGHT = 30.0f;
constexpr Rgba STRONG_TEXT{255, 255, 255};
constexpr Rgba NOT_VISIBLE_TEXT{255, 100, 90};
constexpr Rgba LOW_WARNING_TEXT{255, 170, 60};

ImVec4 to_imgui(Rgba c) {
  return ImGui::ColorConvertU32ToFloat4(IM_COL32(c.r, c.g, c.b, c.a));
}

ImVec4 weak_text() {
  return ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
}

// Draws text at a given point size with the closest loaded face at or above that size,
// scaled down, which stays sharper than scaling a smaller face up.
class ScopedFontSize {
 public:
  explicit ScopedFontSize(float points) {
    const UiFonts& fonts = ui_fonts();
    ImFont* face = nullptr;
    for (ImFont* f : {fonts.small, fonts.body, fonts.heading}) {
      if (f != nullptr && f->FontSize >= points &&
          (face == nullptr || f->FontSize < face->FontSize))
        face = f;
    }
    push(face, points);
  }
  // `face` drawn at `points`; nothing when it is missing.
  ScopedFontSize(ImFont* face, float points) { push(face, points); }
  ~ScopedFontSize() {
    if (font_ == nullptr) return;
    // Restored first, so an enclosing push of the same face gets its own size back.
    font_->Scale = old_scale_;
    ImGui::PopFont();
  }
  ScopedFontSize(const ScopedFontSize&) = delete;
  ScopedFontSize& operator=(const ScopedFontSize&) = delete;

 private:
  void push(ImFont* face, float points) {
    if (face == nullptr) return;
    font_ = face;
    old_scale_ = face->Scale;
    face->Scale = points / face->FontSize;
    ImGui::PushFont(face);
  }

  ImFont* font_ = nullptr;
  float old_scale_ = 1.0f;
};

// Wrapped at the region's right edge; in at most `max_lines` lines unless that is 0.
void coloured_text(const std::string& text, const ImVec4& colour, std::size_t max_lines = 0) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  wrapped_text(text, ImGui::GetContentRegionAvail().x, max_lines);
  ImGui::PopStyleColor();
}

void small_text(const std::string& text, const ImVec4& colour, std::size_t max_lines = 0) {
  ImFont* small = ui_fonts().small;
  if (small) ImGui::PushFont(small);
  coloured_text(text, colour, max_lines);
  if (small) ImGui::PopFont();
}

// The pictographs are rasterised into the body face only, so a leading pin is drawn
// with that face at the small size and the rest of the line with the small face.
void small_text_after_pin(const std::string& text, const ImVec4& colour, std::size_t max_lines) {
  static constexpr std::string_view PIN = "\uE000";
  const UiFonts& fonts = ui_fonts();
  if (fonts.small == nullptr || fonts.body == nullptr || !text.starts_with(PIN)) {
    small_text(text, colour, max_lines);
    return;
  }
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  {
    ScopedFontSize size(fonts.body, fonts.small->FontSize);
    ImGui::TextUnformatted(text.data(), text.data() + PIN.size());
  }
  ImGui::PopStyleColor();
  ImGui::SameLine(0.0f, 0.0f);
  small_text(text.substr(PIN.size()), colour, max_lines);
}

}  // namespace

void channel_selector(MeterApp& app) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float w = (ImGui::GetContentRegionAvail().x - 2 * style.ItemSpacing.x) / 3;
  for (std::size_t i = 0; i < CHANNEL_GROUPS.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    const std::string label = channel_label(i);
    // Compared per button, so the buttons after a click already show the new choice.
    const bool selected = app.settings.channel == i;
    if (selected) {
      const ImVec4 fill = to_imgui(straight_from_premultiplied(selected_channel_fill(i)));
      ImGui::PushStyleColor(ImGuiCol_Button, fill);
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill);
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, fill);
      ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(STRONG_TEXT));
    } else {
      ImGui::PushStyleColor(ImGuiCol_Button, faint_bg_colour());
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                            ImGui::GetStyleColorVec4(ImGuiCol_FrameBgHovered));
      ImGui::PushStyleColor(ImGuiCol_ButtonActive,
                            ImGui::GetStyleColorVec4(ImGuiCol_FrameBgActive));
      ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_Text));
    }
    ImGui::PushID(static_cast<int>(i));
    const float text_w = ImGui::CalcTextSize(label.c_str()).x + 2 * style.FramePadding.x;
    const bool clicked =
        ImGui::Button(label.c_str(), ImVec2(std::max(w, text_w), CHANNEL_BUTTON_HEIGHT));
    ImGui::PopID();
    ImGui::PopStyleColor(4);
    if (clicked) choose_channel(app, i);
  }
}

void pointing_panel(const Settings& settings) {
  // Claim the whole width without taking vertical room, so the host's frame spans the
  // column.
  const float top = ImGui::GetCursorPosY();
  ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, 0.0f));
  ImGui::SetCursorPosY(top);

  using Style = PointingLine::Style;
  for (const PointingLine& line : pointing_lines(settings)) {
    const std::string text = ui_text(line.text);
    switch (line.style) {
      case Style::Plain:
        coloured_text(text, ImGui::GetStyleColorVec4(ImGuiCol_Text));
        break;
      case Style::Weak:
        coloured_text(text, weak_text());
        break;
      case Style::Direction: {
        ScopedFontSize size(17.0f);
        coloured_text(text, to_imgui(STRONG_TEXT));
        break;
      }
      case Style::NotVisible: {
        ScopedFontSize size(16.0f);
        coloured_text(text, to_imgui(NOT_VISIBLE_TEXT));
        break;
      }
      case Style::Hint:
        small_text(text, weak_text());
        break;
      case Style::Place:
        small_text_after_pin(text, weak_text(), PLACE_LABEL_LINES);
        break;
      case Style::Warning:
        small_text(text, to_imgui(LOW_WARNING_TEXT));
        break;
    }
  }
}

void satellites_grid(double lat, double lon) {
  ImGui::TableNextRow();
  for (std::string_view title : satellites_grid_header()) {
    ImGui::TableNextColumn();
    ImGui::PushStyleColor(ImGuiCol_Text, weak_text());
    ImGui::TextUnformatted(title.data(), title.data() + title.size());
    ImGui::PopStyleColor();
  }
  ImFont* mono = ui_fonts().mono;
  for (const SatelliteRow& row : satellite_rows(lat, lon)) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    if (mono) ImGui::PushFont(mono);
    ImGui::TextUnformatted(row.frequency.c_str());
    if (mono) ImGui::PopFont();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(row.satellite.c_str());
    ImGui::TableNextColumn();
    if (row.visible) {
      ImGui::TextUnformatted(row.azimuth.c_str());
    } else {
      ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(NOT_VISIBLE_TEXT));
      ImGui::TextUnformatted(row.azimuth.c_str());
      ImGui::PopStyleColor();
    }
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(row.elevation.c_str());
  }
}

}  // namespace tarnvik
