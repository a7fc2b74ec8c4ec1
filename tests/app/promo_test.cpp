#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "app/panel_harness.hpp"
#include "app/panels.hpp"
#include "app/promo_links.hpp"
#include "app/promo_scroll.hpp"
#include "app/ui_colours.hpp"
#include "base/language.hpp"
#include "support/scoped_env.hpp"

namespace tarnvik {
namespace {

TEST(PromoLinks, FollowTheStoredLanguage) {
  testing::ScopedEnv page("TARNVIK_PROJECT_PAGE", "https://example.org/tool/");
  struct Case {
    std::uint8_t lang;
    const char* banner;
  };
  for (const Case c :
       {Case{0, "https://example.org/tool/"}, Case{1, "https://example.org/tool/de/"},
        Case{2, "https://example.org/tool/fr/"}, Case{7, "https://example.org/tool/fr/"}}) {
    SCOPED_TRACE(static_cast<int>(c.lang));
    EXPECT_EQ(banner_link(c.lang), c.banner);
    EXPECT_EQ(download_link(c.lang), std::string(c.banner) + "free/");
  }
}

TEST(PromoLines, FiveLinesPerLanguageEndingWithTheCallToAction) {
  for (std::uint8_t lang : {0, 1, 2}) {
    UI_LANGUAGE.store(lang);
    const auto lines = promo_lines();
    ASSERT_EQ(lines.size(), 5u);
    for (const auto line : lines) EXPECT_FALSE(line.empty());
    EXPECT_TRUE(lines.back().starts_with("\u2B07 "));
  }
  UI_LANGUAGE.store(0);
  EXPECT_EQ(promo_lines().front(),
            "The fast wideband scanner for RTL-SDR, Airspy, HackRF and SDRplay");
  EXPECT_EQ(promo_lines().back(), "\u2B07 Download now for free");
}

TEST(PromoLines, ColoursCycleAndTurnWhileHovered) {
  const ImU32 white = IM_COL32(255, 255, 255, 255);
  EXPECT_EQ(promo_line_colour(0, 5, false), white);
  EXPECT_EQ(promo_line_colour(1, 5, false), IM_COL32(236, 231, 223, 255));
  EXPECT_EQ(promo_line_colour(2, 5, false), IM_COL32(120, 190, 255, 255));
  EXPECT_EQ(promo_line_colour(3, 5, false), IM_COL32(125, 220, 138, 255));
  EXPECT_EQ(promo_line_colour(5, 7, false), IM_COL32(236, 231, 223, 255));  // index modulo 4
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(promo_line_colour(i, 5, true), white);
  EXPECT_EQ(promo_line_colour(4, 5, false), PROMO_INK);
  EXPECT_EQ(promo_line_colour(4, 5, true), PROMO_INK);
}

TEST(PromoScroll, ItemsRepeatEveryCycle) {
  const std::vector<float> widths = {100, 50, 80, 60, 40};
  const float length = promo_cycle_length(widths);
  EXPECT_FLOAT_EQ(length, 330 + 150 + 20);
  EXPECT_FLOAT_EQ(promo_scroll_offset(0.0, length), 0);
  EXPECT_NEAR(promo_scroll_offset(length / 42.0, length), 0, 1e-3);
  EXPECT_NEAR(promo_scroll_offset(1.0, length), 42, 1e-4);
  EXPECT_NEAR(promo_scroll_offset(-1.0, length), length - 42, 1e-3);

  // At t = 0 the first line starts 14 points right of the badge; each item ends where its
  // text ends (the pill adds 10 on each side) and the next starts 30 points later.
  const auto items = promo_items(100, 1000, 0, widths);
  ASSERT_GE(items.size(), 6u);
  EXPECT_EQ(items[0].line, 0u);
  EXPECT_FLOAT_EQ(items[0].x, 114);
  EXPECT_FLOAT_EQ(items[0].end, 214);
  EXPECT_FLOAT_EQ(items[1].x, 244);
  EXPECT_FLOAT_EQ(items[4].end - items[4].x, 60);
  EXPECT_EQ(items[5].line, 0u);
  EXPECT_FLOAT_EQ(items[5].x, 114 + length);
  for (const auto& item : items) EXPECT_LT(item.x, 1000);
  EXPECT_GE(items.back().end + 30, 1000);

  // Half a cycle on, the items are those of t = 0 moved left.
  const auto later = promo_items(100, 1000, 250, widths);
  EXPECT_FLOAT_EQ(later[0].x, 114 - 250);
  // A banner hardly wider than its badge shows no scrolling item at all.
  EXPECT_TRUE(promo_items(100, 114, 0, widths).empty());
  EXPECT_TRUE(promo_items(100, 90, 0, widths).empty());
}

TEST(PromoScroll, PulseAndBarsStayInTheirRanges) {
  EXPECT_FLOAT_EQ(promo_pulse(0.0), 0.82f);
  EXPECT_NEAR(promo_pulse(std::numbers::pi / 6), 1.0f, 1e-6);
  EXPECT_EQ(promo_pill_colour(0.82f), IM_COL32(255, 181, 71, 209));
  EXPECT_EQ(promo_pill_colour(1.0f), PROMO_ACCENT);
  EXPECT_FLOAT_EQ(signal_bar_height(0, 0.0), 11);
  for (int k = 0; k < 4; ++k) {
    for (double t = 0; t < 10; t += 0.037) {
      const float h = signal_bar_height(k, t);
      EXPECT_GE(h, 5.0f);
      EXPECT_LE(h, 17.0f);
    }
  }
  EXPECT_EQ(with_opacity(IM_COL32(255, 181, 71, 255), 128.0f / 255.0f),
            IM_COL32(255, 181, 71, 128));
  EXPECT_EQ(with_opacity(IM_COL32(200, 200, 200, 255), 0.5f), IM_COL32(200, 200, 200, 128));
  EXPECT_EQ(with_opacity(IM_COL32(1, 2, 3, 100), 3.0f), IM_COL32(1, 2, 3, 255));
}

// The animation keeps the window drawing only while the banner can be seen: inside the
// visible part of its scroll area, in a window on screen.
TEST(PromoBanner, AsksForFramesOnlyWhileSeen) {
  test::FakeUi ui;
  MeterApp app;
  app.ui = &ui;
  float above = 0.0f;   // room above the banner inside its area
  float scroll = 0.0f;  // how far the area is scrolled
  test::PanelHarness panel(
      [&] {
        ImGui::BeginChild("meter", ImVec2(400, 100));
        ImGui::SetScrollY(scroll);
        ImGui::Dummy(ImVec2(10, above));
        promo_banner(app, 0);
        ImGui::Dummy(ImVec2(10, 400));
        ImGui::EndChild();
      },
      ImVec2(500, 400));
  struct Case {
    float above, scroll;
    bool shown, repaint;
  } const cases[] = {
      {0, 0, true, true},     {0, 0, false, false},  // minimized or hidden
      {300, 0, true, false},                         // below the visible part
      {300, 250, true, true},                        // scrolled into view
      {0, 200, true, false},                         // scrolled past
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.above << " above, scrolled " << c.scroll
                                      << (c.shown ? ", shown" : ", not shown"));
    above = c.above;
    scroll = c.scroll;
    ui.shown = c.shown;
    panel.frame();  // the scroll takes effect in the frame after it was set
    ui.repaints_after.clear();
    panel.frame();
    if (c.repaint) {
      EXPECT_EQ(ui.repaints_after, std::vector{std::chrono::milliseconds(33)});
    } else {
      EXPECT_TRUE(ui.repaints_after.empty());
    }
  }
}

// Under the pointer the call-to-action pill turns white and the outline full strength;
// otherwise the pill pulses in the accent colour and the outline is half strength. The
// outline is stroked on the banner's edge, so of all it draws only the outline reaches
// below the lower edge at 30.
TEST(PromoBanner, PillAndOutlineTurnWhileHovered) {
  MeterApp app;
  test::PanelHarness panel([&] { promo_banner(app, 0); }, ImVec2(500, 200));
  UI_LANGUAGE.store(0);
  const ImU32 white = IM_COL32(255, 255, 255, 255);
  const ImU32 faint = with_opacity(PROMO_ACCENT, 128.0f / 255.0f);
  // The pill is 20 points high (its solid part 19), taller than any text.
  const auto pill_height = [](const std::optional<test::Box>& box) {
    return box ? box->max.y - box->min.y : 0.0f;
  };

  // Let the lines scroll on, hovered, until the pill is in view.
  ImGui::GetIO().DeltaTime = 0.5f;
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {
    panel.pointer(300, 15);
    seen = pill_height(test::PanelHarness::shape_bounds(white)) > 18.0f;
  }
  ASSERT_TRUE(seen) << "the pill never showed white under the pointer";
  EXPECT_FALSE(test::PanelHarness::colour_bounds(faint).has_value());
  EXPECT_GT(test::PanelHarness::colour_bounds(PROMO_ACCENT)->max.y, 30.5f);

  // The pointer leaves; the lines hardly move in the next frame.
  ImGui::GetIO().DeltaTime = 1e-4f;
  panel.pointer(300, 150);
  EXPECT_FALSE(test::PanelHarness::shape_bounds(white).has_value());
  const ImU32 pulsing = promo_pill_colour(promo_pulse(ImGui::GetTime()));
  EXPECT_GT(pill_height(test::PanelHarness::shape_bounds(pulsing)), 18.0f);
  const auto outline = test::PanelHarness::colour_bounds(faint);
  ASSERT_TRUE(outline.has_value());
  EXPECT_GT(outline->max.y, 30.5f);
  EXPECT_LE(test::PanelHarness::colour_bounds(PROMO_ACCENT)->max.y, 30.0f);
}

}  // namespace
}  // namespace tarnvik
