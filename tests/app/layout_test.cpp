// The header and the arrangement of the window, drawn by the real toolkit without a
// window and measured on what it drew.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <memory>

#include "app/panel_harness.hpp"
#include "app/panels.hpp"
#include "base/language.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "tiles/service_settings.hpp"

namespace tarnvik {
namespace {

constexpr ImU32 MAP_BACKGROUND = IM_COL32(28, 32, 38, 255);

class Layout : public ::testing::Test {
 protected:
  Layout() {
    app.ui = &ui;
    const std::uint8_t pixel[4] = {255, 255, 255, 255};
    app.logo = ui.store.create("quorvell-logo", 1, 1, pixel);
  }
  ~Layout() override { UI_LANGUAGE.store(0, std::memory_order_relaxed); }

  // A harness of `display` size drawing `body`; replaces the previous one.
  test::PanelHarness& harness(std::function<void()> body, ImVec2 display) {
    panel.reset();
    panel = std::make_unique<test::PanelHarness>(std::move(body), display);
    return *panel;
  }

  testing::TempFolder home;
  testing::ScopedEnv config{"XDG_CONFIG_HOME", home.path().c_str()};
  test::FakeUi ui;
  MeterApp app;
  std::unique_ptr<test::PanelHarness> panel;
};

TEST_F(Layout, HeaderItemsCentredOnTheLogoAndTheGroupEndsAtTheRightEdge) {
  for (const float width : {1000.0f, 640.0f}) {
    for (std::uint8_t lang : {0, 1, 2}) {
      SCOPED_TRACE(::testing::Message() << width << " points, language " << int{lang});
      app.settings.lang = lang;
      UI_LANGUAGE.store(lang, std::memory_order_relaxed);
      float right = 0.0f;
      auto& h = harness(
          [&] {
            header_panel(app);
            right = ImGui::GetCurrentWindow()->DC.CursorMaxPos.x;
          },
          ImVec2(width, 400));
      h.frame();
      h.frame();  // the group is placed by its width as drawn in the frame before
      EXPECT_FLOAT_EQ(right, width);

      const auto logo = test::PanelHarness::texture_bounds(*app.logo);
      const auto button = test::PanelHarness::colour_bounds(ImGui::GetColorU32(ImGuiCol_Button));
      const auto toggle = test::PanelHarness::colour_bounds(ImGui::GetColorU32(ImGuiCol_Header));
      ASSERT_TRUE(logo && button && toggle);
      const auto title = test::PanelHarness::glyph_bounds(logo->max.x, button->min.x);
      ASSERT_TRUE(title);
      EXPECT_FLOAT_EQ(logo->min.y, 0.0f);
      EXPECT_FLOAT_EQ(logo->max.y, 34.0f);
      EXPECT_NEAR(button->centre_y(), 17.0f, 0.5f);
      EXPECT_NEAR(toggle->centre_y(), 17.0f, 0.5f);
      EXPECT_NEAR(title->centre_y(), 17.0f, 1.5f);  // ink, not the line box
    }
  }
}

TEST_F(Layout, LogoOpensTheProjectPageOnPressAndReleaseOverIt) {
  auto& h = harness([&] { header_panel(app); }, ImVec2(1000, 400));
  h.pointer(60, 17);
  h.pointer(60, 17, true);
  EXPECT_TRUE(ui.opened.empty()) << "opened on the press alone";
  h.pointer(60, 17);
  EXPECT_EQ(ui.opened, std::vector<std::string>{project_page()});

  // Pressed on the logo, released elsewhere: no click.
  h.pointer(60, 17, true);
  h.pointer(500, 300, true);
  h.pointer(500, 300);
  EXPECT_EQ(ui.opened.size(), 1u);
}

TEST_F(Layout, LanguageToggleSetsAndSavesEvenTheCurrentLanguage) {
  auto& h = harness([&] { header_panel(app); }, ImVec2(1000, 400));
  h.frame();
  h.frame();
  const ImGuiStyle& style = ImGui::GetStyle();
  const float de_right = 1000 - ImGui::CalcTextSize("FR").x - style.ItemSpacing.x;
  const float de_x = de_right - ImGui::CalcTextSize("DE").x / 2;
  h.click(de_x, 17);
  EXPECT_EQ(app.settings.lang, 1);
  ASSERT_TRUE(std::filesystem::exists(settings_path()));

  std::filesystem::remove(settings_path());
  h.click(de_x, 17);
  EXPECT_EQ(app.settings.lang, 1);
  EXPECT_TRUE(std::filesystem::exists(settings_path())) << "a click on the current language saves";
}

// Side by side from 860 points of available width; below that the map lies under the
// meter column at its full width and 0.9 times that height, kept within 260..460.
TEST_F(Layout, ArrangementAndMapSizeFollowTheWidth) {
  const MeterStatus idle{MeterStatus::Idle{}};
  struct Case {
    float width;
    bool side_by_side;
    float map_height;  // stacked only
  } const cases[] = {
      {860.0f, true, 0}, {859.9f, false, 460}, {600, false, 460},
      {400, false, 360}, {300, false, 270},    {250, false, 260},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    // Tall enough that nothing scrolls, so the map keeps the whole width.
    auto& h = harness([&] { layout_responsive(app, idle); }, ImVec2(c.width, 2400));
    h.frame();
    h.frame();
    const auto map = test::PanelHarness::colour_bounds(MAP_BACKGROUND);
    ASSERT_TRUE(map);
    // The fill's own vertices lie half a point inside its edge (the rest is fringe).
    if (c.side_by_side) {
      EXPECT_NEAR(map->min.x, 470 + 8 + 0.5f, 0.01f);
      EXPECT_NEAR(map->max.x, c.width - 0.5f, 0.01f);
    } else {
      EXPECT_NEAR(map->min.x, 0.5f, 0.01f);
      EXPECT_NEAR(map->max.x, c.width - 0.5f, 1.0f);  // the window keeps whole points
      EXPECT_NEAR(map->max.y - map->min.y, c.map_height - 1, 0.01f);
    }
  }
}

}  // namespace
}  // namespace tarnvik
