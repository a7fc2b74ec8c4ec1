/*
 * Paints the map's overlay shapes onto a draw list. map_overlay_shapes works out the shapes from
 * the map rectangle, the antenna point, the location and the channel. It measures text through a
 * callback bound to the same font that later draws it. Each shape then becomes one draw-list call
 * chosen by its kind, with its premultiplied colour converted to straight alpha first.
 */
#include <imgui.h>

#include <cfloat>
#include <string_view>
#include <vector>

#include "app/panels.hpp"
#include "app/ui_fonts.hpp"

namespace tarnvik {

namespace {

// The toolkit blends straight alpha; the overlay colours are premultiplied.
ImU32 straight(Rgba c) {
  // Zero alpha becomes fully transparent without dividing by zero.
  if (c.a == 0) return IM_COL32(0, 0, 0, 0);
  auto un = [a = c.a](std::uint8_t v) {
    // Divides by alpha with rounding, then clamps. Example: red 64 at alpha 128 gives (16320 + 64)
    // / 128 = 128.
    const unsigned s = (static_cast<unsigned>(v) * 255u + a / 2u) / a;
    return s > 255u ? 255u : s;
  };
  return IM_COL32(un(c.r), un(c.g), un(c.b), c.a);
}

ImVec2 im(Vec2 v) {
  return {v.x, v.y};
}

ImFont* proportional_font() {
  if (ImFont* f = ui_fonts().body) return f;
  return ImGui::GetFont();
}

}  // namespace

void map_overlays(ImDrawList& painter, const ScreenRect& map, Vec2 antenna,
                  const Settings& settings) {
  ImFont* font = proportional_font();
  const TextMeasure measure = [font](std::string_view text, float size) {
    const ImVec2 s =
        font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    return Vec2{s.x, s.y};
  };
  const auto shapes =
      map_overlay_shapes(map, antenna, settings.lat, settings.lon, settings.channel, measure);
  for (const OverlayShape& shape : shapes) {
    const auto& p = shape.points;
    const ImU32 colour = straight(shape.colour);
    switch (shape.kind) {
      case OverlayShape::Kind::Segment:
        // Segment and Box read two points; Circle and Text read one.
        painter.AddLine(im(p[0]), im(p[1]), colour, shape.size);
        break;
      case OverlayShape::Kind::Polyline: {
        std::vector<ImVec2> points;
        points.reserve(p.size());
        for (Vec2 v : p) points.push_back(im(v));
        // size is the line thickness for segments and polylines. For circles it is the radius, for
        // boxes the corner rounding, and for text the font size.
        painter.AddPolyline(points.data(), static_cast<int>(points.size()), colour,
                            ImDrawFlags_None, shape.size);
        break;
      }
      case OverlayShape::Kind::Circle:
        painter.AddCircleFilled(im(p[0]), shape.size, colour);
        break;
      case OverlayShape::Kind::Box:
        painter.AddRectFilled(im(p[0]), im(p[1]), colour, shape.size);
        break;
      case OverlayShape::Kind::Text:
        painter.AddText(font, shape.size, im(p[0]), colour, shape.text.data(),
                        shape.text.data() + shape.text.size());
        break;
    }
  }
}

}  // namespace tarnvik
