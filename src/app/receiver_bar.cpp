/*
 * Draws the receiver row (chooser, re-search, Start/Stop) and the controls row (tone, bias-T,
 * gain) with Dear ImGui. The widgets only read `app` and `status`; every click is passed to the
 * receiver-bar logic functions, which change the settings, save them or command the meter. The
 * Start/Stop size is worked out first, so the chooser can be sized to the room left of it and both
 * parts can be centred on the taller row. The controls row wraps through FlowRow.
 */
#include <imgui.h>

#include <algorithm>
#include <optional>
#include <string>

#include "app/outside_text.hpp"
#include "app/panels.hpp"
#include "app/receiver_bar_logic.hpp"
#include "app/ui_fonts.hpp"
#include "base/language.hpp"

namespace tarnvik {

namespace {

constexpr float COMBO_WIDTH = 270.0f;
constexpr float COMBO_MIN_WIDTH = 120.0f;
constexpr const char* SEARCH_LABEL = "\u27F3##search";
constexpr float START_MIN_WIDTH = 90.0f;
constexpr float START_MIN_HEIGHT = 26.0f;
constexpr float GAIN_SLIDER_WIDTH = 150.0f;

// At least 90 × 26, and large enough for the translated label plus frame padding.
ImVec2 start_stop_size(bool busy) {
  const std::string label(start_stop_label(busy));
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 text = ImGui::CalcTextSize(label.c_str());
  return {std::max(START_MIN_WIDTH, text.x + 2 * style.FramePadding.x),
          std::max(START_MIN_HEIGHT, text.y + 2 * style.FramePadding.y)};
}

void receiver_list_items(MeterApp& app) {
  // Remember the click and apply it after the loop, so the list is not changed while
  // it is being walked.
  std::optional<std::string> clicked;
  for (std::size_t i = 0; i < app.receivers.size(); ++i) {
    const DeviceEntry& entry = app.receivers[i];
    // The index, not the label, keeps each entry's ID apart.
    ImGui::PushID(static_cast<int>(i));  // labels need not be unique
    if (ImGui::Selectable(drawn_text(entry.label).c_str(), entry.id == app.settings.device)) {
      clicked = entry.id;
    }
    ImGui::PopID();
  }
  if (clicked) choose_receiver(app, std::move(*clicked));
}

// `room`: the width left of the Start/Stop button. In a narrow column the list gives up
// width so that Start/Stop stays inside the row.
void receiver_bar(const std::string& selected, MeterApp& app, bool enabled, float room) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // Passing true stops the measure at "##", so only the visible glyph is counted.
  const float search_w =
      ImGui::CalcTextSize(SEARCH_LABEL, nullptr, true).x + 2 * style.FramePadding.x;
  // Room minus the search button and two spacings, clamped to 120..270. For example, with a search
  // button 30 wide and spacing 8, a room of 400 gives 270 and 200 gives 154. A room of 100 gives
  // 120, and receiver_row then moves Start/Stop right of the chooser rather than over it.
  const float combo_w =
      std::clamp(room - search_w - 2 * style.ItemSpacing.x, COMBO_MIN_WIDTH, COMBO_WIDTH);
  ImGui::BeginGroup();
  ImGui::BeginDisabled(!enabled);
  ImGui::SetNextItemWidth(combo_w);
  if (ImGui::BeginCombo("##dev", selected.c_str())) {
    receiver_list_items(app);
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  if (ImGui::Button(SEARCH_LABEL)) start_receiver_search(app);
  // ImGui reports disabled items as not hovered, so this tooltip shows only while the row is
  // enabled.
  if (ImGui::IsItemHovered()) {
    const std::string tip(
        tr("Empfänger neu suchen", "Search receivers again", "Rechercher à nouveau"));
    ImGui::SetTooltip("%s", tip.c_str());
  }
  ImGui::EndDisabled();
  ImGui::EndGroup();
}

void start_stop_button(bool busy, MeterApp& app, ImVec2 size) {
  const std::string label(start_stop_label(busy));
  // Enabled while busy, in demo mode, or when there is at least one receiver; a click stops when
  // busy and starts otherwise.
  ImGui::BeginDisabled(!start_stop_enabled(app, busy));
  const bool clicked = ImGui::Button(label.c_str(), size);
  ImGui::EndDisabled();
  if (!clicked) return;
  if (busy) {
    press_stop(app);
  } else {
    start_meter(app);
  }
}

// Places items left to right and starts a new line when the next one would not fit.
class FlowRow {
 public:
  // Takes the right edge when it is built, so build it before the first item. Call next() with an
  // item's width before each item.
  FlowRow()
      : right_(ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x),
        spacing_(ImGui::GetStyle().ItemSpacing.x) {}

  void next(float width) {
    // For example, with right = 500, a previous item ending at 400 and spacing 8, a width of 90
    // gives 498 and stays on the line, while 100 starts a new line.
    if (!first_ && ImGui::GetItemRectMax().x + spacing_ + width <= right_) ImGui::SameLine();
    first_ = false;
  }

 private:
  float right_;
  float spacing_;
  bool first_ = true;
};

// The square box is one frame height wide, then the inner spacing, then the label without its "##"
// part.
float check_box_width(const char* label) {
  return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
         ImGui::CalcTextSize(label, nullptr, true).x;
}

}  // namespace

void receiver_row(MeterApp& app, bool busy) {
  // Uses window-local coordinates, the same ones SetCursorPos takes below.
  const float top = ImGui::GetCursorPosY();
  const float left = ImGui::GetCursorPosX();
  const float right = left + ImGui::GetContentRegionAvail().x;
  const ImVec2 button = start_stop_size(busy);
  const float row_height = std::max(button.y, ImGui::GetFrameHeight());
  // The left part sits centred on the taller Start/Stop button.
  ImGui::SetCursorPosY(top + (row_height - ImGui::GetFrameHeight()) / 2);
  // Demo mode shows only a caption in place of the chooser.
  if (app.demo) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Demo");
  } else {
    receiver_bar(drawn_text(receiver_selected_text(app)), app, !busy, right - left - button.x);
  }
  ImGui::SameLine();
  // Start/Stop sits flush right unless the left part reaches further, and then it follows that
  // part.
  ImGui::SetCursorPos(ImVec2(std::max(ImGui::GetCursorPosX(), right - button.x),
                             top + (row_height - button.y) / 2));
  start_stop_button(busy, app, button);
}

void receiver_controls(MeterApp& app, const MeterStatus& status) {
  FlowRow row;

  const std::string tone_label(tr("Ton", "Tone", "Son"));
  row.next(check_box_width(tone_label.c_str()));
  bool tone = app.settings.tone;
  if (ImGui::Checkbox(tone_label.c_str(), &tone)) set_tone(app, tone);

  row.next(check_box_width("Bias-T"));
  bool bias = app.settings.bias;
  const bool bias_clicked = ImGui::Checkbox("Bias-T", &bias);
  if (ImGui::IsItemHovered()) {
    const std::string tip(tr("Speisespannung für aktive Antennen (nur wenn der Empfänger sie hat)",
                             "Supply voltage for active antennas (only if the receiver has it)",
                             "Alimentation des antennes actives (si le récepteur en dispose)"));
    ImGui::SetTooltip("%s", tip.c_str());
  }
  if (bias_clicked) set_bias(app, bias);

  // The gain widgets appear only while running with at least two gain steps; that check also
  // ensures `running()` is not null.
  if (!gain_row_shown(status)) return;
  const MeterStatus::Running& running = *status.running();
  const std::string value = drawn_text(gain_value_text(running));

  const std::string gain_label(tr("Verstärkung", "Gain", "Gain"));
  row.next(ImGui::CalcTextSize(gain_label.c_str()).x);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(gain_label.c_str());

  row.next(GAIN_SLIDER_WIDTH);
  // Clamping INT32_MAX yields the last index; for example, 29 gains give 28.
  const std::int32_t top = clamp_gain_index(INT32_MAX, running.gains.size());
  int index = running.gain_index;
  ImGui::SetNextItemWidth(GAIN_SLIDER_WIDTH);
  // The empty format hides the number, which is drawn beside the slider instead. AlwaysClamp keeps
  // drags in range, and NoInput turns off typed entry.
  if (ImGui::SliderInt("##gain", &index, 0, top, "",
                       ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput)) {
    change_gain(app, clamp_gain_index(index, running.gains.size()));
  }

  ImFont* mono = ui_fonts().mono;
  if (mono) ImGui::PushFont(mono);
  // Measured after pushing the mono font, so the wrap width matches the font that is drawn.
  row.next(ImGui::CalcTextSize(value.c_str()).x);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(value.c_str());
  if (mono) ImGui::PopFont();
}

}  // namespace tarnvik
