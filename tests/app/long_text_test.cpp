// Texts from outside the program, a megabyte long, in every place where the window draws
// them: each frame still fits the toolkit's 16-bit vertex indices, and the full text stays
// where it is kept.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <string_view>

#include "app/outside_text.hpp"
#include "app/panel_harness.hpp"
#include "app/panels.hpp"
#include "base/language.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "tiles/geocode_url.hpp"
#include "tiles/https_test_server.hpp"
#include "tiles/place_name.hpp"

namespace tarnvik {
namespace {

constexpr std::size_t MEGABYTE = 1 << 20;

std::string long_text(bool blanks) {
  std::string text(MEGABYTE, 'X');
  if (blanks) {
    for (std::size_t i = 7; i < text.size(); i += 8) text[i] = ' ';
  }
  return text;
}

// The most vertices any draw list has reserved so far. The toolkit asserts (and ends the
// program) when one list goes beyond 16-bit indices.
int largest_vertex_block() {
  int most = 0;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; data != nullptr && i < data->CmdListsCount; ++i)
    most = std::max(most, data->CmdLists[i]->VtxBuffer.Capacity);
  return most;
}

// Pastes `text` into the text field that has the keyboard.
void paste(test::PanelHarness& ui, const std::string& text) {
  ImGui::SetClipboardText(text.c_str());
  ImGuiIO& io = ImGui::GetIO();
  io.KeyCtrl = true;
  ui.hold(ImGuiKey_V, true);
  ui.frame();
  ui.hold(ImGuiKey_V, false);
  io.KeyCtrl = false;
  ui.frame();
}

// Clicks into the location window at `offset` from its top left corner, once the window
// has found its size and place, and keeps the field there.
void click_in_location_window(test::PanelHarness& ui, ImVec2 offset) {
  for (int i = 0; i < 3; ++i) ui.frame();
  const ImGuiWindow* w = ImGui::FindWindowByName("###location");
  ASSERT_NE(w, nullptr);
  ui.click(w->Pos.x + offset.x, w->Pos.y + offset.y);
  ASSERT_NE(ImGui::GetActiveID(), 0u);
}

struct Place {
  const char* name;
  // Puts `text` where the place gets it and draws a few frames.
  std::function<void(MeterApp&, test::PanelHarness&, const std::string&, MeterStatus&)> show;
  // Where the full text must still be, if anywhere.
  std::function<std::size_t(const MeterApp&)> kept;
};

TEST(LongTexts, EveryPlaceDrawsAMegabyteTextBounded) {
  testing::TempFolder home;
  testing::ScopedEnv config{"XDG_CONFIG_HOME", home.path().c_str()};
  auto none = [](const MeterApp&) { return MEGABYTE; };
  const Place places[] = {
      {"found place name",
       [](MeterApp& app, test::PanelHarness& ui, const std::string& text, MeterStatus&) {
         open_location_dialog(app);
         app.location_dialog->search->put(PlaceFound{text, 1.0, 2.0});
         ui.frame();
         ui.frame();
       },
       [](const MeterApp& app) { return app.location_dialog->place.size(); }},
      {"search field",
       [](MeterApp& app, test::PanelHarness& ui, const std::string& text, MeterStatus&) {
         open_location_dialog(app);
         click_in_location_window(ui, ImVec2(60, 40));
         paste(ui, text);
         ui.frame();
       },
       [](const MeterApp& app) {
         // The field takes what it can hold; nothing longer is ever typed into it.
         return app.location_dialog->query.size() + MEGABYTE - MAX_DRAWN_CHARS;
       }},
      {"latitude field",
       [](MeterApp& app, test::PanelHarness& ui, const std::string& text, MeterStatus&) {
         open_location_dialog(app);
         // Into the search field, then on to the latitude field past the disabled button.
         click_in_location_window(ui, ImVec2(60, 40));
         ui.tab();
         ASSERT_NE(ImGui::GetActiveID(), 0u);
         paste(ui, text);
         ui.frame();
       },
       [](const MeterApp& app) {
         return app.location_dialog->lat_text.size() + MEGABYTE - MAX_DRAWN_CHARS;
       }},
      {"stored place name",
       [](MeterApp& app, test::PanelHarness& ui, const std::string& text, MeterStatus&) {
         app.settings.has_loc = true;
         app.settings.place = text;
         ui.frame();
         ui.frame();
       },
       [](const MeterApp& app) { return app.settings.place.size(); }},
      {"receiver label",
       [](MeterApp& app, test::PanelHarness& ui, const std::string& text, MeterStatus&) {
         app.receivers = {{"rtl:0", text, DeviceKind::RtlSdr}};
         ui.frame();
         ui.click(40, 10);  // opens the list
         ui.frame();
       },
       [](const MeterApp& app) { return app.receivers.front().label.size(); }},
      {"receiver name and gain",
       [](MeterApp&, test::PanelHarness& ui, const std::string& text, MeterStatus& status) {
         status = MeterStatus{MeterStatus::Running{text, {text, "2"}, 0}};
         ui.frame();
         ui.frame();
       },
       none},
      {"driver error",
       [](MeterApp&, test::PanelHarness& ui, const std::string& text, MeterStatus& status) {
         status = MeterStatus{MeterStatus::Failed{text}};
         ui.frame();
         ui.frame();
       },
       none},
      {"audio error",
       [](MeterApp& app, test::PanelHarness& ui, const std::string& text, MeterStatus&) {
         app.audio.error = text;
         ui.frame();
         ui.frame();
       },
       none},
  };
  for (bool blanks : {false, true}) {
    const std::string text = long_text(blanks);
    for (const Place& place : places) {
      SCOPED_TRACE(::testing::Message() << place.name << (blanks ? " with blanks" : ""));
      test::FakeUi fake;
      MeterApp app;
      app.ui = &fake;
      app.no_save = true;
      MeterStatus status;
      test::PanelHarness ui([&] {
        meter_view(app, status);
        location_window(app);
      });
      place.show(app, ui, text, status);
      EXPECT_LT(largest_vertex_block(), 1 << 16);
      EXPECT_EQ(place.kept(app), MEGABYTE);
    }
  }
}

// A text up to the limit is drawn whole; a longer one is cut to the limit in characters
// (not bytes), the last of them the ellipsis, and never inside a character.
TEST(LongTexts, ACutTextHoldsTheLimitInCharacters) {
  auto times = [](std::size_t n, std::string_view piece) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::size_t limit = MAX_DRAWN_CHARS;
  struct Case {
    std::string text;
    std::string drawn;
  };
  const Case cases[] = {
      {"", ""},
      {times(limit, "x"), times(limit, "x")},
      {times(limit, "\u00E4"), times(limit, "\u00E4")},
      {times(limit + 1, "x"), times(limit - 1, "x") + "\u2026"},
      {times(limit + 1, "\u00E4"), times(limit - 1, "\u00E4") + "\u2026"},
      {times(limit - 1, "x") + "\u20AC\u20AC", times(limit - 1, "x") + "\u2026"},
      {times(2 * limit, "\U0001F4CD"), times(limit - 1, "\U0001F4CD") + "\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.text.size() << " bytes starting " << c.text.substr(0, 4));
    const std::string got = drawn_text(c.text);
    EXPECT_TRUE(got == c.drawn) << "drawn: " << got.size() << " bytes ending "
                                << got.substr(got.size() - std::min<std::size_t>(got.size(), 8));
  }
}

// The whole way of a search reply: the service's answer names a town of a megabyte, the
// search thread delivers it cut to a place name's length, and the location window shows it.
TEST(LongTexts, ASearchReplyNamingAMegabyteTownIsShown) {
  testing::TempFolder home;
  testing::ScopedEnv config{"XDG_CONFIG_HOME", home.path().c_str()};
  auto& server = test::services();
  const std::string town = long_text(false);
  server.set("/search?q=Long&format=jsonv2&limit=1&addressdetails=1&accept-language=en",
             {200, R"([{"lat":"1","lon":"2","address":{"city":")" + town + R"("}}])"});
  test::FakeUi fake;
  MeterApp app;
  app.ui = &fake;
  app.no_save = true;
  open_location_dialog(app);
  geocode_search_thread(
      GeocodeRequest{*search_url("Long", "en"), app.location_dialog->search, nullptr},
      server.patient());
  test::PanelHarness ui([&] { location_window(app); });
  ui.frame();
  ui.frame();
  ASSERT_TRUE(app.location_dialog.has_value());
  EXPECT_EQ(app.location_dialog->place, town.substr(0, MAX_PLACE_CHARS - 1) + "\u2026");
  EXPECT_EQ(app.location_dialog->lat_text, "1.0000");
  EXPECT_LT(largest_vertex_block(), 1 << 16);
}

}  // namespace
}  // namespace tarnvik
