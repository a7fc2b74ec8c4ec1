// The location window driven frame by frame through the toolkit without a window.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/panel_harness.hpp"
#include "app/panels.hpp"
#include "base/language.hpp"
#include "support/scoped_env.hpp"

namespace tarnvik {
namespace {

// Each test starts in language 0 with saving off and channel 2, so a channel picked by an applied
// location shows. `saved_` is initialised before the constructor body stores 0, so the destructor
// restores the language that was in force before the test.
class LocationWindow : public ::testing::Test {
 protected:
  LocationWindow() {
    UI_LANGUAGE.store(0);
    app_.ui = &ui_;
    app_.no_save = true;
    app_.settings.channel = 2;
  }
  ~LocationWindow() override { UI_LANGUAGE.store(saved_); }

  // Centre of the n-th button of the bottom row ("Apply", then "Cancel").
  ImVec2 bottom_button(int n) const {
    // Walks the bottom row from the window's left content edge. Each button is its label's width
    // plus two frame paddings, and buttons sit one item spacing apart, so n = 1 skips Apply's
    // width and one spacing. The y lies 4 points above the bottom content edge; n above 1 yields
    // (0, 0).
    const ImGuiWindow* w = ImGui::FindWindowByName("###location");
    const ImGuiStyle& style = ImGui::GetStyle();
    float x = w->Pos.x + style.WindowPadding.x;
    for (const char* label : {"Apply", "Cancel"}) {
      const float width = ImGui::CalcTextSize(label).x + 2 * style.FramePadding.x;
      if (n-- == 0) return {x + width / 2, w->Pos.y + w->Size.y - style.WindowPadding.y - 4};
      x += width + style.ItemSpacing.x;
    }
    return {};
  }

  // Two frames with the pointer in the display's corner, away from every button, so the window has
  // its size and place before the tests read coordinates from it.
  void settle() {
    panel_.pointer(0, 0);
    panel_.pointer(0, 0);
  }

  test::FakeUi ui_;
  MeterApp app_;
  test::PanelHarness panel_{[this] { location_window(app_); }};

 private:
  std::uint8_t saved_ = UI_LANGUAGE.load();
};

TEST_F(LocationWindow, ApplyStoresTheTypedLocationAndCloses) {
  open_location_dialog(app_);
  app_.location_dialog->lat_text = "53,55";
  app_.location_dialog->lon_text = " 9.99 ";
  app_.location_dialog->place = "Hamburg";
  settle();
  const ImGuiWindow* w = ImGui::FindWindowByName("###location");
  ASSERT_NE(w, nullptr);
  EXPECT_GE(w->Size.x - 2 * ImGui::GetStyle().WindowPadding.x, 430.0f);
  // Centred on the display.
  EXPECT_NEAR(w->Pos.x + w->Size.x / 2, 500.0f, 1.0f);
  EXPECT_NEAR(w->Pos.y + w->Size.y / 2, 360.0f, 1.0f);

  const ImVec2 apply = bottom_button(0);
  panel_.click(apply.x, apply.y);
  EXPECT_FALSE(app_.location_dialog.has_value());
  EXPECT_TRUE(app_.settings.has_loc);
  EXPECT_EQ(app_.settings.lat, 53.55);
  EXPECT_EQ(app_.settings.lon, 9.99);
  EXPECT_EQ(app_.settings.place, "Hamburg");
  EXPECT_EQ(app_.map_center, (LatLon{53.55, 9.99}));
  // Was 2 before; Hamburg's recommended group replaces it.
  EXPECT_EQ(app_.settings.channel, 0u);  // the recommended group for Hamburg
}

TEST_F(LocationWindow, FitsANarrowApplicationWindowWithItsGridScrolling) {
  // Set before the dialog opens, so its very first frame is laid out for the narrow display.
  ImGui::GetIO().DisplaySize = ImVec2(360, 600);  // the smallest window the program allows
  open_location_dialog(app_);
  app_.location_dialog->lat_text = "53.55";
  app_.location_dialog->lon_text = "9.99";
  // The toolkit sizes the window and the grid's columns over a few frames.
  for (int i = 0; i < 8; ++i) panel_.pointer(0, 0);
  const ImGuiWindow* w = ImGui::FindWindowByName("###location");
  ASSERT_NE(w, nullptr);
  EXPECT_GE(w->Pos.x, 0.0f);
  EXPECT_LE(w->Pos.x + w->Size.x, 360.0f);
  float widest = 0.0f;
  // Each child must end inside the window, yet its content may be wider than the window's inner
  // width, which is what makes it scroll sideways.
  for (const ImGuiWindow* child : w->DC.ChildWindows) {
    EXPECT_LE(child->Pos.x + child->Size.x, w->Pos.x + w->Size.x);
    widest = std::max(widest, child->ContentSize.x);
  }
  // The grid keeps its columns and scrolls sideways instead.
  EXPECT_GT(widest, w->Size.x - 2 * ImGui::GetStyle().WindowPadding.x);

  const ImVec2 apply = bottom_button(0);
  EXPECT_LE(apply.x, 360.0f);
  panel_.click(apply.x, apply.y);
  EXPECT_FALSE(app_.location_dialog.has_value());
  EXPECT_EQ(app_.settings.lon, 9.99);
}

TEST_F(LocationWindow, InvalidCoordinatesDisableApplyAndCancelNeedsAStoredLocation) {
  open_location_dialog(app_);
  // Just above 90, so the latitude is out of range.
  app_.location_dialog->lat_text = "90.0001";
  app_.location_dialog->lon_text = "10";
  settle();
  const ImVec2 apply = bottom_button(0);
  panel_.click(apply.x, apply.y);
  ASSERT_TRUE(app_.location_dialog.has_value());  // disabled
  const ImVec2 cancel = bottom_button(1);
  panel_.click(cancel.x, cancel.y);
  ASSERT_TRUE(app_.location_dialog.has_value());  // no Cancel without a location

  // Once a location is stored, Cancel closes the dialog without taking the typed latitude, so 1.0
  // stays.
  app_.settings.has_loc = true;  // e.g. set from the map meanwhile
  app_.settings.lat = 1.0;
  settle();
  panel_.click(cancel.x, cancel.y);
  EXPECT_FALSE(app_.location_dialog.has_value());
  EXPECT_EQ(app_.settings.lat, 1.0);
}

TEST_F(LocationWindow, TakesAFinishedSearchEveryFrame) {
  open_location_dialog(app_);
  app_.location_dialog->searching = true;
  app_.location_dialog->search->put(PlaceFound{"Paris", 48.85661, 2.35222});
  settle();
  ASSERT_TRUE(app_.location_dialog.has_value());
  EXPECT_FALSE(app_.location_dialog->searching);
  EXPECT_EQ(app_.location_dialog->lat_text, "48.8566");
  EXPECT_EQ(app_.location_dialog->lon_text, "2.3522");
  EXPECT_EQ(app_.location_dialog->message, "Found: Paris");

  // Reopening drops a result still on its way to the old dialog.
  auto old_slot = app_.location_dialog->search;
  open_location_dialog(app_);
  old_slot->put(PlaceFound{"Berlin", 52.5, 13.4});
  settle();
  EXPECT_EQ(app_.location_dialog->lat_text, "");
  EXPECT_EQ(app_.location_dialog->message, "");
}

TEST_F(LocationWindow, EnterInTheSearchFieldStartsASearch) {
  testing::ScopedEnv geocoder("TARNVIK_GEOCODER_BASE", "https://127.0.0.1:9");
  ImGuiIO& io = ImGui::GetIO();
  // Maps Enter to key index 13, the slot that `KeysDown[13]` presses below.
  io.KeyMap[ImGuiKey_Enter] = 13;
  open_location_dialog(app_);
  settle();
  const ImGuiWindow* w = ImGui::FindWindowByName("###location");
  const ImGuiStyle& style = ImGui::GetStyle();
  // 100 points into the second row: one frame height for the title bar plus the top padding, then
  // half a frame height to reach the row's middle.
  const ImVec2 field(
      w->Pos.x + style.WindowPadding.x + 100,
      w->Pos.y + ImGui::GetFrameHeight() + style.WindowPadding.y + ImGui::GetFrameHeight() / 2);
  // The click gives the field the keyboard, the characters arrive on the next frame, and Enter is
  // pressed for one frame and released on the next, so the field sees a full key press.
  auto type_and_enter = [&](const char* text) {
    panel_.click(field.x, field.y);
    io.AddInputCharactersUTF8(text);
    panel_.pointer(field.x, field.y);
    io.KeysDown[13] = true;
    panel_.pointer(field.x, field.y);
    io.KeysDown[13] = false;
    panel_.pointer(field.x, field.y);
  };

  type_and_enter("   ");  // blank: nothing
  EXPECT_EQ(app_.location_dialog->query, "   ");
  EXPECT_FALSE(app_.location_dialog->searching);
  EXPECT_EQ(app_.location_dialog->message, "");

  type_and_enter("Hamburg");
  EXPECT_NE(app_.location_dialog->query.find("Hamburg"), std::string::npos);
  // Started: either still pending or already answered by the unreachable service.
  EXPECT_TRUE(app_.location_dialog->message == "Searching \u2026" ||
              app_.location_dialog->message == "Place not found \u2013 please enter coordinates.")
      << app_.location_dialog->message;
}

}  // namespace
}  // namespace tarnvik
