// The receiver row, controls, channel buttons, pointing panel and satellites grid
// drawn by the real toolkit without a window: balanced style stacks in every state,
// and clicks reaching the right actions.

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <functional>

#include "app/language.hpp"
#include "app/panels.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace tarnvik {
namespace {

constexpr float WIDTH = 600.0f;
constexpr float HEIGHT = 500.0f;

// A toolkit context with the built-in font and no platform behind it.
class HeadlessUi {
 public:
  HeadlessUi() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(WIDTH, HEIGHT);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::StyleColorsDark();
  }
  ~HeadlessUi() { ImGui::DestroyContext(context_); }
  HeadlessUi(const HeadlessUi&) = delete;
  HeadlessUi& operator=(const HeadlessUi&) = delete;

  void frame(const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin(
        "root", nullptr,
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    draw();
    ImGui::End();
    ImGui::Render();
  }

  // Moves the pointer to `at`, presses and releases the left button.
  void click(ImVec2 at, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame(draw);
    io.MouseDown[0] = true;
    frame(draw);
    io.MouseDown[0] = false;
    frame(draw);
  }

 private:
  ImGuiContext* context_;
};

class Panels : public ::testing::Test {
 protected:
  void TearDown() override { UI_LANGUAGE.store(0, std::memory_order_relaxed); }

  testing::TempFolder home;
  testing::ScopedEnv config{"XDG_CONFIG_HOME", home.path().c_str()};
  HeadlessUi ui;
  MeterApp app;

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
          ui.frame([&] {
            receiver_row(app, busy);
            receiver_controls(app, status);
            channel_selector(app);
            pointing_panel(app.settings);
            if (ImGui::BeginTable("sats", 4)) {
              satellites_grid(lat, 9.99);
              ImGui::EndTable();
            }
          });
        }
      }
    }
  }
  app.settings.has_loc = false;
  ui.frame([&] { pointing_panel(app.settings); });
  // A stack left unbalanced would have stopped the run inside the toolkit.
  SUCCEED();
}

TEST_F(Panels, ChannelButtonsRetuneOnlyOnAnotherGroup) {
  CommandReceiver receiver = connect();
  const ImGuiStyle& style = ImGui::GetStyle();
  const float w = (WIDTH - 2 * style.WindowPadding.x - 2 * style.ItemSpacing.x) / 3;
  auto centre = [&](int i) {
    return ImVec2(style.WindowPadding.x + static_cast<float>(i) * (w + style.ItemSpacing.x) + w / 2,
                  style.WindowPadding.y + 15);
  };
  auto draw = [&] { channel_selector(app); };
  ui.frame(draw);
  app.peak_db = 20.0f;
  ui.click(centre(2), draw);
  EXPECT_EQ(app.settings.channel, 2u);
  EXPECT_EQ(app.peak_db, 0.0f);
  auto command = receiver.try_recv();
  ASSERT_TRUE(command.has_value());
  ASSERT_TRUE(std::holds_alternative<MeterCommand::Retune>(command->value));
  EXPECT_EQ(std::get<MeterCommand::Retune>(command->value).freq_hz, 1'537'700'000.0);

  app.peak_db = 20.0f;
  ui.click(centre(2), draw);
  EXPECT_FALSE(receiver.try_recv().has_value());
  EXPECT_EQ(app.peak_db, 20.0f);
}

TEST_F(Panels, StopButtonAtTheRowsRightEnd) {
  CommandReceiver receiver = connect();
  app.receivers = {{"rtl:0", "stick", DeviceKind::RtlSdr}};
  const ImGuiStyle& style = ImGui::GetStyle();
  auto draw = [&] { receiver_row(app, true); };
  ui.frame(draw);
  ui.click(ImVec2(WIDTH - style.WindowPadding.x - 5, style.WindowPadding.y + 13), draw);
  EXPECT_FALSE(app.meter.commands.has_value());
  auto command = receiver.try_recv();
  ASSERT_TRUE(command.has_value());
  EXPECT_TRUE(std::holds_alternative<MeterCommand::Stop>(command->value));
}

TEST_F(Panels, ReceiverListChoosesTheClickedEntry) {
  app.receivers = {{"rtl:0", "first", DeviceKind::RtlSdr},
                   {"airspy:1", "second", DeviceKind::Airspy}};
  auto draw = [&] { receiver_row(app, false); };
  ui.frame(draw);
  // The closed list sits centred on the 26-point Start button at the row's left end.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float face_top = style.WindowPadding.y + (26 - ImGui::GetFrameHeight()) / 2;
  const float face_bottom = face_top + ImGui::GetFrameHeight();
  ui.click(ImVec2(style.WindowPadding.x + 100, (face_top + face_bottom) / 2), draw);
  // The open list lies below the closed face, one line per entry.
  const float line = ImGui::GetTextLineHeightWithSpacing();
  ui.click(ImVec2(style.WindowPadding.x + 50, face_bottom + style.WindowPadding.y + line * 1.5f),
           draw);
  EXPECT_EQ(app.settings.device, "airspy:1");
  EXPECT_TRUE(std::filesystem::exists(settings_path()));
  EXPECT_FALSE(app.meter.commands.has_value());
}

TEST_F(Panels, GainSliderSendsAndKeeps) {
  CommandReceiver receiver = connect();
  app.receivers = {{"airspy:1", "second", DeviceKind::Airspy}};
  const MeterStatus status = running({"0", "1", "2", "3"}, 0);
  ImVec2 value_min;
  auto draw = [&] {
    receiver_controls(app, status);
    value_min = ImGui::GetItemRectMin();  // the value label right of the slider
  };
  ui.frame(draw);
  const ImGuiStyle& style = ImGui::GetStyle();
  ui.click(ImVec2(value_min.x - style.ItemSpacing.x - 3, value_min.y + 4), draw);
  auto command = receiver.try_recv();
  ASSERT_TRUE(command.has_value());
  ASSERT_TRUE(std::holds_alternative<MeterCommand::SetGain>(command->value));
  EXPECT_EQ(std::get<MeterCommand::SetGain>(command->value).index, 3);
  EXPECT_EQ(app.settings.gains.at("Airspy R2/Mini"), 3);
}

}  // namespace
}  // namespace tarnvik
