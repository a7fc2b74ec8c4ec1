// The receiver row, controls, channel buttons, pointing panel and satellites grid
// drawn by the real toolkit without a window: balanced style stacks in every state,
// and clicks reaching the right actions.

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "app/panel_harness.hpp"
#include "app/panels.hpp"
#include "app/ui_colours.hpp"
#include "base/language.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace tarnvik {
namespace {

constexpr float WIDTH = 600.0f;
constexpr float HEIGHT = 500.0f;

class Panels : public ::testing::Test {
 protected:
  void TearDown() override { UI_LANGUAGE.store(0, std::memory_order_relaxed); }

  testing::TempFolder home;
  testing::ScopedEnv config{"XDG_CONFIG_HOME", home.path().c_str()};
  MeterApp app;
  std::function<void()> draw = [] {};
  test::PanelHarness ui{[this] { draw(); }, ImVec2(WIDTH, HEIGHT)};

  CommandReceiver connect() {
    auto [sender, receiver] = make_channel<MeterCommand>();
    app.meter.commands = sender;
    return std::move(receiver);
  }
};

MeterStatus running(std::vector<std::string> gains, std::int32_t index) {
  return MeterStatus{MeterStatus::Running{"stick", std::move(gains), index}};
}

TEST_F(Panels, EveryStateDrawsWithBalancedStacks) {
  const std::vector<MeterStatus> statuses = {MeterStatus{MeterStatus::Idle{}},
                                             MeterStatus{MeterStatus::Opening{}},
                                             MeterStatus{MeterStatus::Failed{"gone"}},
                                             running({}, 0),
                                             running({"1", "2", "3"}, 7),
                                             running({"1", "2"}, -1)};
  app.settings.has_loc = true;
  for (std::uint8_t lang : {0, 1, 2}) {
    UI_LANGUAGE.store(lang, std::memory_order_relaxed);
    for (bool demo : {false, true}) {
      app.demo = demo;
      app.receivers.clear();
      if (lang == 1) app.receivers = {{"rtl:0", "stick", DeviceKind::RtlSdr}};
      for (const MeterStatus& status : statuses) {
        const bool busy = status.is_opening() || status.is_running();
        for (double lat : {53.55, 85.0}) {
          app.settings.lat = lat;
          app.settings.channel = lang;
          draw = [&] {
            receiver_row(app, busy);
            receiver_controls(app, status);
            channel_selector(app);
            pointing_panel(app.settings);
            if (ImGui::BeginTable("sats", 4)) {
              satellites_grid(lat, 9.99);
              ImGui::EndTable();
            }
          };
          ui.frame();
        }
      }
    }
  }
  app.settings.has_loc = false;
  draw = [&] { pointing_panel(app.settings); };
  ui.frame();
  // A stack left unbalanced would have stopped the run inside the toolkit.
  SUCCEED();
}

// A place of a thousand characters takes two lines under the pointing lines, as high as two
// of a short one, so that what is below stays in the window; the whole name stays in the
// settings and the location window. (It used to take 14 lines at the window's usual width.)
TEST_F(Panels, ALongPlaceTakesTwoLinesInThePointingPanel) {
  app.settings.has_loc = true;
  app.settings.lat = 53.55;
  app.settings.lon = 9.99;
  float label_height = 0.0f;
  draw = [&] {
    pointing_panel(app.settings);
    label_height = ImGui::GetItemRectSize().y;
  };
  app.settings.place = "Hamburg";
  ui.frame();
  const float one_line = label_height;
  ASSERT_GT(one_line, 0.0f);
  std::string place;
  while (place.size() < 1000) place += "Weg 12, ";
  place.resize(1000);
  app.settings.place = place;
  ui.frame();
  EXPECT_EQ(label_height, 2 * one_line);
  EXPECT_EQ(app.settings.place, place);
  open_location_dialog(app);
  EXPECT_EQ(app.location_dialog->place, place);
}

TEST_F(Panels, ChannelButtonsRetuneOnlyOnAnotherGroup) {
  CommandReceiver receiver = connect();
  const ImGuiStyle& style = ImGui::GetStyle();
  const float w = (WIDTH - 2 * style.ItemSpacing.x) / 3;
  auto centre = [&](int i) {
    const ImVec2 at(static_cast<float>(i) * (w + style.ItemSpacing.x) + w / 2, 15);
    return at;
  };
  draw = [&] { channel_selector(app); };
  ui.frame();
  app.peak_db = 20.0f;
  ui.click(centre(2).x, centre(2).y);
  EXPECT_EQ(app.settings.channel, 2u);
  EXPECT_EQ(app.peak_db, 0.0f);
  auto command = receiver.try_recv();
  ASSERT_TRUE(command.has_value());
  ASSERT_TRUE(std::holds_alternative<MeterCommand::Retune>(command->value));
  EXPECT_EQ(std::get<MeterCommand::Retune>(command->value).freq_hz, 1'537'700'000.0);

  app.peak_db = 20.0f;
  ui.click(centre(2).x, centre(2).y);
  EXPECT_FALSE(receiver.try_recv().has_value());
  EXPECT_EQ(app.peak_db, 20.0f);
}

TEST_F(Panels, StopButtonAtTheRowsRightEnd) {
  CommandReceiver receiver = connect();
  app.receivers = {{"rtl:0", "stick", DeviceKind::RtlSdr}};
  draw = [&] { receiver_row(app, true); };
  ui.frame();
  ui.click(WIDTH - 5, 13);
  EXPECT_FALSE(app.meter.commands.has_value());
  auto command = receiver.try_recv();
  ASSERT_TRUE(command.has_value());
  EXPECT_TRUE(std::holds_alternative<MeterCommand::Stop>(command->value));
}

TEST_F(Panels, ReceiverListChoosesTheClickedEntry) {
  app.receivers = {{"rtl:0", "first", DeviceKind::RtlSdr},
                   {"airspy:1", "second", DeviceKind::Airspy}};
  draw = [&] { receiver_row(app, false); };
  ui.frame();
  // The closed list sits centred on the 26-point Start button at the row's left end.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float face_top = (26 - ImGui::GetFrameHeight()) / 2;
  const float face_bottom = face_top + ImGui::GetFrameHeight();
  ui.click(100, (face_top + face_bottom) / 2);
  // The open list lies below the closed face, one line per entry, inside the popup's padding.
  const float line = ImGui::GetTextLineHeightWithSpacing();
  ui.click(50, face_bottom + style.WindowPadding.y + line * 1.5f);
  EXPECT_EQ(app.settings.device, "airspy:1");
  EXPECT_TRUE(std::filesystem::exists(settings_path()));
  EXPECT_FALSE(app.meter.commands.has_value());
}

TEST_F(Panels, GainSliderSendsAndKeeps) {
  CommandReceiver receiver = connect();
  app.receivers = {{"airspy:1", "second", DeviceKind::Airspy}};
  const MeterStatus status = running({"0", "1", "2", "3"}, 0);
  ImVec2 value_min;
  draw = [&] {
    receiver_controls(app, status);
    value_min = ImGui::GetItemRectMin();  // the value label right of the slider
  };
  ui.frame();
  const ImGuiStyle& style = ImGui::GetStyle();
  const float x = value_min.x - style.ItemSpacing.x - 3, y = value_min.y + 4;
  ui.pointer(x, y);
  // The pointer holds the last index for ten frames while the running status still shows
  // the old one (the slider springs back to it): one command, one save.
  for (int frame = 0; frame < 10; ++frame) {
    ui.pointer(x, y, true);
    if (frame == 0) {
      ASSERT_TRUE(std::filesystem::remove(settings_path()));
    }
  }
  ui.pointer(x, y);
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
  auto command = receiver.try_recv();
  ASSERT_TRUE(command.has_value());
  ASSERT_TRUE(std::holds_alternative<MeterCommand::SetGain>(command->value));
  EXPECT_EQ(std::get<MeterCommand::SetGain>(command->value).index, 3);
  EXPECT_FALSE(receiver.try_recv().has_value());
  EXPECT_EQ(app.settings.gains.at("Airspy R2/Mini"), 3);
}

// The faint background of the other groups' buttons (and of the pointing frame) is a
// neutral grey a shade lighter than the panel, not a tint.
TEST_F(Panels, OtherChannelButtonsOnANeutralFaintBackground) {
  app.settings.channel = 0;
  draw = [&] { channel_selector(app); };
  ui.frame();
  const ImVec4 faint = ImGui::ColorConvertU32ToFloat4(faint_bg_colour());
  const ImVec4 panel = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
  EXPECT_EQ(faint.x, faint.y);
  EXPECT_EQ(faint.y, faint.z);
  EXPECT_EQ(faint.w, 1.0f);
  EXPECT_GT(faint.x, std::max({panel.x, panel.y, panel.z}));
  const auto fill = test::PanelHarness::colour_bounds(faint_bg_colour());
  ASSERT_TRUE(fill);
  const float w = (WIDTH - 2 * ImGui::GetStyle().ItemSpacing.x) / 3;
  EXPECT_NEAR(fill->min.x, w + ImGui::GetStyle().ItemSpacing.x, 0.5f);  // buttons 1 and 2
  EXPECT_NEAR(fill->max.x, WIDTH, 0.5f);
}

}  // namespace
}  // namespace tarnvik
