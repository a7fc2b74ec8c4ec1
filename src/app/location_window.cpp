/*
 * Draws the centred window that asks where the antenna stands, once per frame while
 * app.location_dialog holds a dialog. Each frame it first collects a finished place search and
 * parses the two coordinate fields. It then lays out the search row, manual entry, help text and
 * message, the satellites grid for a parsed location, and the buttons. The buttons only set
 * DialogFlags; after End the window applies the parsed location with the dialog's place, or just
 * closes. Either way it resets the dialog so the window is gone next frame.
 */
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <optional>
#include <string>

#include "app/coordinate_text.hpp"
#include "app/location_actions.hpp"
#include "app/outside_text.hpp"
#include "app/panels.hpp"
#include "app/ui_fonts.hpp"
#include "tiles/utf8.hpp"

namespace tarnvik {

namespace {

// Width of the window's content, at least, where the application window has room for it.
constexpr float MIN_CONTENT_WIDTH = 430.0f;
// Rows of the satellites grid: the header and one per channel group.
constexpr int GRID_ROWS = 4;

// What the user asked for in this frame.
struct DialogFlags {
  bool apply = false;
  bool cancel = false;
};

// Repeat is off, so a held Enter counts once. Main and keypad Enter both count.
bool enter_pressed() {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

void location_search_row(LocationDialog& dialog, std::uint8_t lang, UiServices& ui) {
  const std::string hint(tr("Ort, z. B. Hamburg", "Place, e.g. Hamburg", "Lieu, p. ex. Hambourg"));
  ImGui::SetNextItemWidth(260);
  text_field("##query", hint.c_str(), dialog.query);
  // Enter leaves the field, so both happen in the same frame.
  const bool enter = ImGui::IsItemDeactivated() && enter_pressed();
  ImGui::SameLine();
  // Blankness is judged on the trimmed query, so a query of spaces alone disables the search.
  const bool blank = trim_white_space(dialog.query).empty();
  ImGui::BeginDisabled(dialog.searching || blank);
  const bool clicked = ImGui::Button(std::string(tr("Suchen", "Search", "Chercher")).c_str());
  ImGui::EndDisabled();
  // The blank check is repeated because the Enter path does not pass through the disabled button.
  if ((clicked || enter) && !blank) start_place_search(dialog, lang, ui.repaint_request());
}

void location_manual_entry(LocationDialog& dialog) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(std::string(tr("oder Breite", "or latitude", "ou latitude")).c_str());
  ImGui::SameLine();
  ImGui::SetNextItemWidth(80);
  bool changed = text_field("##lat", "53.55", dialog.lat_text);
  ImGui::SameLine();
  ImGui::TextUnformatted(std::string(tr("L\u00e4nge", "longitude", "longitude")).c_str());
  ImGui::SameLine();
  ImGui::SetNextItemWidth(80);
  changed |= text_field("##lon", "9.99", dialog.lon_text);
  // A typed coordinate no longer belongs to the found place.
  if (changed) dialog.place.clear();
}

// Apply stays disabled until both fields parse. Cancel appears only when a location already
// exists, so on first start the window can only be left by applying.
void location_buttons(const std::optional<LatLon>& parsed, DialogFlags& flags, bool has_loc) {
  ImGui::BeginDisabled(!parsed.has_value());
  if (ImGui::Button(std::string(tr("\u00dcbernehmen", "Apply", "Appliquer")).c_str()))
    flags.apply = true;
  ImGui::EndDisabled();
  if (has_loc) {
    ImGui::SameLine();
    if (ImGui::Button(std::string(tr("Abbrechen", "Cancel", "Annuler")).c_str()))
      flags.cancel = true;
  }
}

// The satellites grid; in a window narrower than the grid it scrolls sideways.
void satellites_table(const LatLon& at, float content_width) {
  // 16 points between columns and 4 between rows.
  const ImVec2 cell_padding(8, 2);
  // Pushed before the table and popped after it, so the pair stays balanced even when BeginTable
  // fails.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, cell_padding);
  ImGuiTableFlags flags = ImGuiTableFlags_SizingFixedFit;
  ImVec2 outer(0, 0);
  // A scrolling table needs a fixed height. Example: line height 17 and scroll bar 14 give 4 × (17
  // + 4) + 14 = 98 points.
  if (content_width < MIN_CONTENT_WIDTH) {
    // A scrolling table needs its height: the rows plus the scroll bar under them.
    const ImGuiStyle& style = ImGui::GetStyle();
    flags |= ImGuiTableFlags_ScrollX;
    outer = ImVec2(content_width,
                   GRID_ROWS * (ImGui::GetTextLineHeightWithSpacing() + 2 * cell_padding.y) +
                       style.ScrollbarSize);
  }
  // Four columns. With outer (0, 0) the fixed-fit table sizes itself to its content.
  if (ImGui::BeginTable("sats", 4, flags, outer)) {
    satellites_grid(at.lat, at.lon);
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

void location_panel(LocationDialog& dialog, std::uint8_t lang, UiServices& ui,
                    const std::optional<LatLon>& parsed, DialogFlags& flags, bool has_loc,
                    float content_width) {
  location_search_row(dialog, lang, ui);
  location_manual_entry(dialog);

  const std::string help(
      tr("Dezimalgrad, S\u00fcd und West negativ. Sp\u00e4ter auch per Rechtsklick auf die Karte.",
         "Decimal degrees, south and west negative. Later also by right-clicking the map.",
         "Degr\u00e9s d\u00e9cimaux, sud et ouest n\u00e9gatifs. Ensuite aussi par clic droit sur "
         "la carte."));
  // Wraps at the wider of content_width and the room available, so the help and message never wrap
  // narrower than the width the window was given.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() +
                         std::max(content_width, ImGui::GetContentRegionAvail().x));
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextUnformatted(help.c_str());
  ImGui::PopStyleColor();
  if (!dialog.message.empty()) {
    // The small font is optional. It is pushed and popped only when ui_fonts() reports one, and
    // both checks rely on the same answer.
    if (ImFont* small = ui_fonts().small) ImGui::PushFont(small);
    ImGui::TextUnformatted(drawn_text(dialog.message).c_str());
    if (ui_fonts().small) ImGui::PopFont();
  }
  ImGui::PopTextWrapPos();

  // The grid needs a position, so it appears only once both coordinates parse.
  if (parsed) {
    ImGui::Separator();
    satellites_table(*parsed, content_width);
  }
  ImGui::Dummy(ImVec2(0, 6));
  location_buttons(parsed, flags, has_loc);
}

}  // namespace

void location_window(MeterApp& app) {
  if (!app.location_dialog) return;
  LocationDialog& dialog = *app.location_dialog;
  const std::uint8_t lang = app.settings.lang;
  // Taken before parsing, so a found place's coordinates are parsed and shown in the same frame.
  take_search_result(dialog);
  const std::optional<LatLon> parsed = parsed_location(dialog.lat_text, dialog.lon_text);

  DialogFlags flags;
  // The part after ### is the window's ID. The window stays the same one when the language and the
  // visible title change.
  const std::string title = std::string(tr("Wo steht die Antenne?", "Where is the antenna?",
                                           "O\u00f9 se trouve l'antenne ?")) +
                            "###location";
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Re-centred every frame; the pivot of 0.5 puts the window's middle on the viewport's centre.
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Never wider than the application window: in a narrow one the content narrows with it.
  const float padding = ImGui::GetStyle().WindowPadding.x;
  // Example: a 400-point viewport with padding 8 gives room 384, so content 384 and a window
  // pinned at 400. A 1000-point viewport gives content 430 and a window between 446 and 1000.
  const float room = std::max(viewport->Size.x - 2 * padding, 1.0f);
  const float content_width = std::min(MIN_CONTENT_WIDTH, room);
  ImGui::SetNextWindowSizeConstraints(ImVec2(content_width + 2 * padding, 0),
                                      ImVec2(room + 2 * padding, FLT_MAX));
  // AlwaysAutoResize sizes the window to its content within the constraints. NoSavedSettings keeps
  // its position and size out of the settings file.
  if (ImGui::Begin(title.c_str(), nullptr,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                       ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                       ImGuiWindowFlags_NoSavedSettings)) {
    location_panel(dialog, lang, *app.ui, parsed, flags, app.settings.has_loc, content_width);
  }
  ImGui::End();

  if (flags.apply && parsed) {
    // Copied first, so the string handed on does not point into the dialog that is reset just
    // after.
    const std::string place = dialog.place;
    apply_location(app, *parsed, place);
    app.location_dialog.reset();
  } else if (flags.cancel) {
    app.location_dialog.reset();
  }
}

}  // namespace tarnvik
