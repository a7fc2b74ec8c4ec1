#include "app/ui_colours.hpp"

#include <algorithm>

namespace tarnvik {

void use_dark_theme(ImGuiStyle& style) {
  ImGui::StyleColorsDark(&style);
  style.Colors[ImGuiCol_WindowBg].w = 1.0f;
  style.Colors[ImGuiCol_PopupBg].w = 1.0f;
}

ImU32 text_colour() {
  return ImGui::GetColorU32(ImGuiCol_Text);
}

ImU32 weak_text_colour() {
  return ImGui::GetColorU32(ImGuiCol_TextDisabled);
}

ImU32 strong_text_colour() {
  return IM_COL32(255, 255, 255, 255);
}

ImU32 faint_bg_colour() {
  // A neutral grey a shade lighter than the panel behind it; the theme's frame colour is
  // a see-through blue that would tint what it fills.
  const ImVec4 panel = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
  const float grey = std::clamp((panel.x + panel.y + panel.z) / 3 + 0.05f, 0.0f, 1.0f);
  return ImGui::GetColorU32(ImVec4(grey, grey, grey, 1.0f));
}

ImU32 with_opacity(ImU32 colour, float factor) {
  const float alpha = static_cast<float>((colour >> IM_COL32_A_SHIFT) & 0xFF);
  const float scaled = std::clamp(alpha * factor + 0.5f, 0.0f, 255.0f);
  return (colour & ~IM_COL32_A_MASK) | (static_cast<ImU32>(scaled) << IM_COL32_A_SHIFT);
}

}  // namespace tarnvik
