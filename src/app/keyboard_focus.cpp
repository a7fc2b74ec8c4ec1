#include "app/keyboard_focus.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace tarnvik {

void enable_keyboard_focus(ImGuiIO& io) {
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
}

void begin_keyboard_frame() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  // The toolkit's Tab only visits text fields and sliders, and from anything else it
  // starts over at the first field. Every item becomes a stop here; only text fields
  // and sliders take over the keyboard when reached, buttons wait for Space.
  ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true);
  const bool tab = g.NavMoveSubmitted && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) != 0 &&
                   (g.NavMoveFlags & ImGuiNavMoveFlags_FocusApi) == 0;
  if (!tab) return;
  // Onwards from the item whose focus frame shows; with no frame on screen (the pointer
  // was used last) Tab starts at the first item.
  if (g.NavTabbingDir == 0 && g.NavId != 0 && !g.NavDisableHighlight) g.NavTabbingDir = +1;
  // Space only activates an item whose focus frame shows, and the toolkit would not show
  // it for a stop reached by Tab.
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
}

void end_keyboard_frame() {
  ImGui::PopItemFlag();
}

bool pointer_hovers_item() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  if (g.NavDisableMouseHover && !g.NavDisableHighlight) return false;
  return ImGui::IsItemHovered();
}

bool pointer_drags_item(int button) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  // From the frame after the press on, not from the toolkit's drag threshold, which would
  // leave the first few points of a slow drag behind.
  return ImGui::IsItemActive() && g.ActiveIdSource == ImGuiInputSource_Mouse &&
         ImGui::IsMouseDown(button) && !ImGui::IsMouseClicked(button);
}

void draw_focus_frame() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGui::RenderNavHighlight(g.LastItemData.Rect, g.LastItemData.ID);
}

}  // namespace tarnvik
