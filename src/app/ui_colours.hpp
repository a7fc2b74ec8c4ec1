#pragma once

#include <imgui.h>

namespace tarnvik {

// The toolkit's dark theme, with windows and menus that float over the main content (the
// location window, the map's menu, the receiver list, tool tips) on an opaque background:
// the theme's own lets what lies behind show through.
void use_dark_theme(ImGuiStyle& style);

// The theme's colour roles as the panels use them (toolkit context needed).
ImU32 text_colour();         // normal text
ImU32 weak_text_colour();    // dimmed text
ImU32 strong_text_colour();  // emphasised text
ImU32 faint_bg_colour();     // faintly shaded areas

// A colour at an opacity: alpha scaled by `factor`, rounded and clamped (pure).
ImU32 with_opacity(ImU32 colour, float factor);

}  // namespace tarnvik
