/*
 * Draws the interactive map. One invisible button covers the area: it takes left drags to pan and
 * right clicks for a context menu, and the wheel zooms while the pointer is over it. Each frame
 * the zoom is updated first and the centre is projected and panned in world pixels. Tiles,
 * overlays and attribution are then painted inside a clip rectangle, with the zoom buttons on top.
 * A right click stores the clicked point in app.map_click and opens a popup whose single item
 * passes it to set_location_from_map.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "app/keyboard_focus.hpp"
#include "app/location_actions.hpp"
#include "app/map_projection.hpp"
#include "app/panels.hpp"
#include "app/ui_fonts.hpp"
#include "app/ui_text.hpp"
#include "tiles/tile_lookup.hpp"

namespace tarnvik {

namespace {

ImFont* proportional_font() {
  if (ImFont* f = ui_fonts().body) return f;
  return ImGui::GetFont();
}

ImVec2 text_size(ImFont* font, float size, const char* text) {
  return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text);
}

void no_location_hint(ImDrawList& painter, ImVec2 rmin, ImVec2 rmax) {
  const char* hint = nullptr;
  // 1 is German and 2 is French; any other value gets English.
  switch (current_language()) {
    case 1:
      hint = "Karte: erst Standort festlegen";
      break;
    case 2:
      hint = "Carte : d\u00e9finir d'abord la position";
      break;
    default:
      hint = "Map: set a location first";
  }
  ImFont* font = proportional_font();
  const ImVec2 size = text_size(font, 14.0f, hint);
  const ImVec2 pos((rmin.x + rmax.x - size.x) / 2, (rmin.y + rmax.y - size.y) / 2);
  painter.AddText(font, 14.0f, pos, IM_COL32(160, 160, 160, 255), hint);
}

void attribution(ImDrawList& painter, ImVec2 rmax) {
  const char* text = "\u00a9 OpenStreetMap";
  ImFont* font = proportional_font();
  const ImVec2 size = text_size(font, 10.0f, text);
  const ImVec2 box_max(rmax.x - 2, rmax.y - 2);
  // The box is the text plus 6 points wide and plus 3 points tall, set 2 points inside the map's
  // bottom-right corner.
  const ImVec2 box_min(box_max.x - size.x - 6, box_max.y - size.y - 3);
  // White at 200/255, straight alpha.
  painter.AddRectFilled(box_min, box_max, IM_COL32(255, 255, 255, 200), 3.0f);
  painter.AddText(font, 10.0f, ImVec2(box_min.x + 3, box_min.y + 1.5f), IM_COL32(40, 40, 40, 255),
                  text);
}

// A 30 × 30 button at `pos` whose label is larger than the body text.
bool zoom_button(const char* id, const char* label, ImVec2 pos) {
  // Moves the layout cursor; map_view puts it back afterwards.
  ImGui::SetCursorScreenPos(pos);
  const ImVec2 size(30, 30);
  const bool pressed = ImGui::InvisibleButton(id, size);
  ImVec4 colour = ImGui::GetStyleColorVec4(ImGui::IsItemActive()    ? ImGuiCol_ButtonActive
                                           : ImGui::IsItemHovered() ? ImGuiCol_ButtonHovered
                                                                    : ImGuiCol_Button);
  colour.w = 1.0f;  // the theme's see-through buttons vanish on light tiles
  const ImU32 fill = ImGui::GetColorU32(colour);
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const ImVec2 max(pos.x + size.x, pos.y + size.y);
  painter->AddRectFilled(pos, max, fill, ImGui::GetStyle().FrameRounding);
  ImFont* font = proportional_font();
  const ImVec2 ts = text_size(font, 18.0f, label);
  painter->AddText(font, 18.0f, ImVec2(pos.x + (size.x - ts.x) / 2, pos.y + (size.y - ts.y) / 2),
                   IM_COL32(255, 255, 255, 255), label);
  draw_focus_frame();
  return pressed;
}

void set_location_menu_item(std::optional<LatLon>& chosen, const std::optional<LatLon>& map_click) {
  const std::string label =
      ui_text(tr("\U0001F4CD Als neuen Standort festlegen", "\U0001F4CD Set as new location",
                 "\U0001F4CD D\u00e9finir comme nouvelle position"));
  if (ImGui::MenuItem(label.c_str())) chosen = map_click;  // the menu closes itself
}

}  // namespace

void map_view(MeterApp& app, float width, float height) {
  const ImGuiIO& io = ImGui::GetIO();
  // At least one point each way, since an invisible button needs a non-zero size.
  const ImVec2 size(width >= 1.0f ? width : 1.0f, height >= 1.0f ? height : 1.0f);
  ImGui::InvisibleButton("map", size,
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  const ImVec2 rmin = ImGui::GetItemRectMin();
  const ImVec2 rmax = ImGui::GetItemRectMax();
  // Saved so the cursor can be restored after the zoom buttons move it.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::SetItemAllowOverlap();  // the zoom buttons sit on top
  const bool dragged = pointer_drags_item(ImGuiMouseButton_Left);
  const bool secondary_click = ImGui::IsItemClicked(ImGuiMouseButton_Right);
  // Window hover is tested with AllowWhenBlockedByActiveItem, so the wheel still zooms while
  // another item such as the map itself is held.
  const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                       ImGui::IsMouseHoveringRect(rmin, rmax);

  ImDrawList& painter = *ImGui::GetWindowDrawList();
  painter.PushClipRect(rmin, rmax, true);
  painter.AddRectFilled(rmin, rmax, IM_COL32(28, 32, 38, 255), 6.0f);
  Settings& s = app.settings;
  // Without a location only the hint is drawn. Wheel, drag, tiles and the context menu are all
  // skipped.
  if (!s.has_loc) {
    no_location_hint(painter, rmin, rmax);
    painter.PopClipRect();
    draw_focus_frame();
    return;
  }
  ImGui::SetItemUsingMouseWheel();  // the wheel zooms the map instead of scrolling the column

  if (hovered) {
    // Wheel lines are scaled to points, so one notch reaches SCROLL_POINTS_PER_LINE and zooms by
    // exactly one level.
    const ZoomInput z =
        zoom_by_input(s.zoom, app.zoom_accum, io.MouseWheel * SCROLL_POINTS_PER_LINE, 1.0f);
    s.zoom = z.zoom;
    app.zoom_accum = z.accum;
  }

  // Projected after zooming, so the zoom keeps map_center fixed. The zoom buttons below take
  // effect on the next frame.
  WorldPixel centre = latlon_to_pixel(app.map_center.lat, app.map_center.lon, s.zoom);
  if (dragged) {
    // Dragging moves the view against the pointer. The moved pixel is turned back into latitude
    // and longitude, so the centre survives zoom changes.
    centre.x -= io.MouseDelta.x;
    centre.y -= io.MouseDelta.y;
    // Round the world the centre comes back in range; the tiles repeat, so nothing moves.
    const LatLon moved = pixel_to_latlon(centre.x, centre.y, s.zoom);
    app.map_center = {moved.lat, wrap_longitude(moved.lon)};
  }

  const double w = rmax.x - rmin.x;
  const double h = rmax.y - rmin.y;
  const double left = centre.x - w / 2;
  const double top = centre.y - h / 2;
  // The screen point of world pixel (0, 0), on a whole device pixel: tiles drawn 1:1 at
  // fractional positions come out blurred by the linear filter.
  const double scale = io.DisplayFramebufferScale.x > 0.0f ? io.DisplayFramebufferScale.x : 1.0;
  // Example at scale 2: 10.3 becomes round(20.6) / 2 = 10.5, a whole device pixel.
  const double origin_x = std::round((rmin.x - left) * scale) / scale;
  const double origin_y = std::round((rmin.y - top) * scale) / scale;

  const auto repaint = app.ui->repaint_request();
  for (const VisibleTile& tile : visible_tiles(left, top, w, h, s.zoom)) {
    // Tiles that give no texture are skipped, leaving the background fill showing.
    const auto texture = tile_for_view(app.tiles, app.ui->textures(), tile.key, repaint);
    if (!texture) continue;
    // tile.x + left is the tile's unwrapped world x, a multiple of 256.
    const ImVec2 p0(static_cast<float>(origin_x + std::round(tile.x + left)),
                    static_cast<float>(origin_y + std::round(tile.y + top)));
    painter.AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(*texture)), p0,
                     ImVec2(p0.x + 256, p0.y + 256));
  }
  // When finish_tile_frame returns true, another frame is requested at once.
  if (finish_tile_frame(app.tiles)) app.ui->request_repaint_after(std::chrono::milliseconds(0));

  // The copy of the antenna's place nearest the centre: the centre may lie a turn away.
  WorldPixel antenna = latlon_to_pixel(s.lat, s.lon, s.zoom);
  const double n = world_size(s.zoom);
  // Example at zoom 3 (n = 2048): antenna.x 100 and centre.x 2000 round to one turn, so the
  // antenna is drawn at 2148, 148 points right of centre.
  antenna.x += n * std::round((centre.x - antenna.x) / n);
  map_overlays(
      painter, ScreenRect{{rmin.x, rmin.y}, {rmax.x, rmax.y}},
      Vec2{static_cast<float>(origin_x + antenna.x), static_cast<float>(origin_y + antenna.y)}, s);
  attribution(painter, rmax);
  painter.PopClipRect();
  draw_focus_frame();

  // Drawn after the clip is popped, on top of the map, which allows overlap.
  if (zoom_button("zoom-in", "+", ImVec2(rmax.x - 38, rmin.y + 8))) s.zoom = zoom_in(s.zoom);
  if (zoom_button("zoom-out", "\u2212", ImVec2(rmax.x - 38, rmin.y + 42)))
    s.zoom = zoom_out(s.zoom);
  ImGui::SetCursorScreenPos(after);

  if (secondary_click) {
    const ImVec2 p = io.MouseClickedPos[ImGuiMouseButton_Right];
    // The right button's click position is offset from the map's top-left corner into world
    // pixels, then wrapped.
    const LatLon at = pixel_to_latlon(left + (p.x - rmin.x), top + (p.y - rmin.y), s.zoom);
    app.map_click = LatLon{at.lat, wrap_longitude(at.lon)};
    ImGui::OpenPopup("map-menu");
  }
  std::optional<LatLon> chosen;
  // The popup stays open across frames, so the point is kept in app.map_click; chosen is set only
  // in the frame the item is clicked.
  if (ImGui::BeginPopup("map-menu")) {
    set_location_menu_item(chosen, app.map_click);
    ImGui::EndPopup();
  }
  if (chosen) set_location_from_map(app, *chosen);
}

}  // namespace tarnvik
