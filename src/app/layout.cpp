#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "app/keyboard_focus.hpp"
#include "app/panels.hpp"
#include "app/ui_fonts.hpp"
#include "app/ui_text.hpp"
#include "tiles/service_settings.hpp"

namespace tarnvik {

namespace {

// Tab and the arrow keys pass into and out of the scroll areas as if they were not there.
constexpr ImGuiWindowFlags KEYBOARD_THROUGH = ImGuiWindowFlags_NavFlattened;

constexpr float LOGO_WIDTH = 136.0f;
constexpr float LOGO_HEIGHT = 34.0f;

std::string location_text() {
  return ui_text(
      tr("\U0001F4CD Standort \u2026", "\U0001F4CD Location \u2026", "\U0001F4CD Position \u2026"));
}

// The location button and the language toggles; on screen: location, EN, DE, FR.
void language_buttons(MeterApp& app, const std::string& location) {
  const bool clicked_location = ImGui::Button(location.c_str());
  struct Toggle {
    const char* text;
    std::uint8_t lang;
  };
  for (const Toggle t : {Toggle{"EN", 0}, Toggle{"DE", 1}, Toggle{"FR", 2}}) {
    ImGui::SameLine();
    ImGui::PushID(t.text);
    // As wide as its text and as high as a line: the toggle sits on the button's text
    // line, and its frame is centred on the button's.
    if (ImGui::Selectable(t.text, app.settings.lang == t.lang, 0,
                          ImVec2(ImGui::CalcTextSize(t.text).x, 0))) {
      app.settings.lang = t.lang;
      app.save();
    }
    ImGui::PopID();
  }
  if (clicked_location) open_location_dialog(app);
}

// The logo as a button: a click (press and release on it) opens the project page.
void logo_button(MeterApp& app) {
  const bool clicked = ImGui::InvisibleButton("logo", ImVec2(LOGO_WIDTH, LOGO_HEIGHT));
  ImGui::GetWindowDrawList()->AddImage(
      reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(*app.logo)),
      ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  if (pointer_hovers_item()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%s", project_page().c_str());
  }
  draw_focus_frame();
  if (clicked && app.ui != nullptr) app.ui->open_url(project_page());
}

}  // namespace

void header_panel(MeterApp& app) {
  const ImVec2 start = ImGui::GetCursorPos();
  const std::string title(tr("Tarnvik", "Tarnvik", "Tarnvik"));
  ImFont* heading = ui_fonts().heading;
  if (heading) ImGui::PushFont(heading);
  const float title_h = ImGui::CalcTextSize(title.c_str()).y;
  if (heading) ImGui::PopFont();
  const float frame_h = ImGui::GetFrameHeight();
  const float row_h = std::max({app.logo ? LOGO_HEIGHT : 0.0f, title_h, frame_h});
  // Every item is centred on the row, whose height the tallest one (the logo) sets.
  auto centred = [&](float h) { ImGui::SetCursorPosY(start.y + std::floor((row_h - h) / 2)); };

  if (app.logo) {
    centred(LOGO_HEIGHT);
    logo_button(app);
    ImGui::SameLine();
  }
  centred(title_h);
  if (heading) ImGui::PushFont(heading);
  ImGui::TextUnformatted(title.c_str());
  if (heading) ImGui::PopFont();

  // The group's width as drawn in the previous frame; the sum of its parts until then.
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID width_id = ImGui::GetID("language group width");
  const std::string location = location_text();
  float first_guess = ImGui::CalcTextSize(location.c_str()).x + 2 * style.FramePadding.x;
  for (const char* t : {"EN", "DE", "FR"}) first_guess += ImGui::CalcTextSize(t).x;
  first_guess += 3 * style.ItemSpacing.x;
  const float group_w = storage->GetFloat(width_id, first_guess);

  // The group sits at the row's right edge.
  ImGui::SameLine();
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  float group_top = start.y + std::floor((row_h - frame_h) / 2);
  float header_h = row_h;
  if (right - group_w >= ImGui::GetCursorPosX()) {
    ImGui::SameLine(right - group_w);
  } else {
    // Too narrow for one row: the group moves below the title instead of overlapping it.
    ImGui::NewLine();
    group_top = start.y + row_h + style.ItemSpacing.y;
    header_h = group_top - start.y + frame_h;
    ImGui::SetCursorPosX(std::max(start.x, right - group_w));
  }
  ImGui::SetCursorPosY(group_top);
  ImGui::BeginGroup();
  language_buttons(app, location);
  ImGui::EndGroup();
  const float measured = ImGui::GetItemRectSize().x;
  if (measured != group_w) {
    storage->SetFloat(width_id, measured);
    // Settle in the next frame rather than at the next input.
    if (app.ui != nullptr) app.ui->request_repaint_after(std::chrono::milliseconds(0));
  }

  // The row's footprint, so that what follows starts below it.
  ImGui::SetCursorPos(start);
  ImGui::Dummy(ImVec2(0, header_h));
}

namespace {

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
