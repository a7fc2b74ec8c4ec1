#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/panels.hpp"
#include "app/ui_fonts.hpp"
#include "app/ui_text.hpp"
#include "tiles/service_settings.hpp"

namespace tarnvik {

namespace {

// Tab and the arrow keys pass into and out of the scroll areas as if they were not there.
constexpr ImGuiWindowFlags KEYBOARD_THROUGH = ImGuiWindowFlags_NavFlattened;

void language_buttons(MeterApp& app) {
  const std::string location = ui_text(
      tr("\U0001F4CD Standort \u2026", "\U0001F4CD Location \u2026", "\U0001F4CD Position \u2026"));
  const ImGuiStyle& style = ImGui::GetStyle();
  const float toggle_w = ImGui::CalcTextSize("EN").x + style.FramePadding.x * 2;
  const float button_w = ImGui::CalcTextSize(location.c_str()).x + style.FramePadding.x * 2;
  const float total = button_w + 3 * toggle_w + 3 * style.ItemSpacing.x;
  // The group sits at the row's right edge; on screen: location, EN, DE, FR.
  ImGui::SameLine();
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  if (right - total >= ImGui::GetCursorPosX()) {
    ImGui::SameLine(right - total);
  } else {
    // Too narrow for one row: the group moves below the title instead of overlapping it.
    ImGui::NewLine();
    ImGui::SetCursorPosX(std::max(
        ImGui::GetCursorPosX(), ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - total));
  }
  const bool clicked_location = ImGui::Button(location.c_str());
  const float h = ImGui::GetFrameHeight();
  struct Toggle {
    const char* text;
    std::uint8_t lang;
  };
  for (const Toggle t : {Toggle{"EN", 0}, Toggle{"DE", 1}, Toggle{"FR", 2}}) {
    ImGui::SameLine();
    ImGui::PushID(t.text);
    const ImVec2 text = ImGui::CalcTextSize(t.text);
    if (ImGui::Selectable(t.text, app.settings.lang == t.lang, 0, ImVec2(text.x, h - 2 * 0))) {
      app.settings.lang = t.lang;
      app.save();
    }
    ImGui::PopID();
  }
  if (clicked_location) open_location_dialog(app);
}

void header_panel(MeterApp& app) {
  if (app.logo) {
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(*app.logo)),
                 ImVec2(136, 34));
    if (ImGui::IsItemHovered()) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      ImGui::SetTooltip("%s", project_page().c_str());
    }
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) app.ui->open_url(project_page());
    ImGui::SameLine();
  }
  if (ImFont* heading = ui_fonts().heading) ImGui::PushFont(heading);
  ImGui::AlignTextToFramePadding();
  const std::string title(tr("Tarnvik", "Tarnvik", "Tarnvik"));
  ImGui::TextUnformatted(title.c_str());
  if (ui_fonts().heading) ImGui::PopFont();
  language_buttons(app);
}

void meter_area(MeterApp& app, const MeterStatus& status, float height) {
  ImGui::BeginChild("meter", ImVec2(470, height), false, KEYBOARD_THROUGH);
  meter_view(app, status);
  ImGui::EndChild();
}

void central_layout(MeterApp& app, const MeterStatus& status) {
  const float h = ImGui::GetContentRegionAvail().y;
  meter_area(app, status, h);
  ImGui::SameLine(0, 8);
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  map_view(app, std::max(avail.x, 200.0f), std::max(avail.y, 200.0f));
}

void layout_columns(MeterApp& app, const MeterStatus& status) {
  meter_view(app, status);
  ImGui::Dummy(ImVec2(0, 8));
  const float w = ImGui::GetContentRegionAvail().x;
  map_view(app, w, std::min(std::max(0.9f * w, 260.0f), 460.0f));
}

}  // namespace

// Narrow layouts stack the map under the meter column.
bool wide_layout(float available_width) {
  return available_width >= 860.0f;
}

void layout_responsive(MeterApp& app, const MeterStatus& status) {
  header_panel(app);
  ImGui::Dummy(ImVec2(0, 6));
  const float w = ImGui::GetContentRegionAvail().x;
  if (wide_layout(w)) {
    central_layout(app, status);
  } else {
    ImGui::BeginChild("all", ImVec2(0, 0), false, KEYBOARD_THROUGH);
    layout_columns(app, status);
    ImGui::EndChild();
  }
}

}  // namespace tarnvik
