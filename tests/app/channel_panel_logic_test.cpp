/*
 * Tests the channel panel's logic: labels and fills of the three group buttons, colour scaling and
 * un-premultiplying, what choosing a channel does to the settings, the peak and the measuring
 * thread's command channel, and the text lines of the pointing panel and the satellites grid. All
 * text depends on the global UI_LANGUAGE, so each test that compares text holds a WithLanguage for
 * its duration. The ChannelChoice fixture points XDG_CONFIG_HOME at a temporary folder, so a saved
 * settings file lands only there and its existence can be checked.
 */
#include "app/channel_panel_logic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "base/language.hpp"
#include "sat/channel_groups.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace tarnvik {
namespace {

// Sets the global UI_LANGUAGE for its scope and stores 0 on exit, not the earlier value; tests
// rely on 0 being English.
struct WithLanguage {
  explicit WithLanguage(std::uint8_t lang) { UI_LANGUAGE.store(lang, std::memory_order_relaxed); }
  ~WithLanguage() { UI_LANGUAGE.store(0, std::memory_order_relaxed); }
};

using Style = PointingLine::Style;

TEST(ChannelButtons, LabelsAndSelectedFill) {
  struct Case {
    std::size_t group;
    const char* label;
    Rgba fill;
  };
  // Every fill has alpha 191, about three quarters of 255, and colour components already
  // multiplied by it.
  for (const Case& c :
       {Case{0, "1537.100 MHz", {30, 98, 191, 191}}, Case{1, "1541.450 MHz", {191, 113, 23, 191}},
        Case{2, "1537.700 MHz", {131, 68, 173, 191}}}) {
    SCOPED_TRACE(c.group);
    EXPECT_EQ(channel_label(c.group), c.label);
    EXPECT_EQ(selected_channel_fill(c.group), c.fill);
    // Drawn with straight alpha, the fill is the group colour at three quarters.
    const Rgba straight = straight_from_premultiplied(c.fill);
    const Rgba group = GROUP_COLOURS[c.group];
    // The tolerance of 1 absorbs the rounding lost when the group colour was multiplied by 191/255
    // and divided back.
    EXPECT_NEAR(straight.r, group.r, 1);
    EXPECT_NEAR(straight.g, group.g, 1);
    EXPECT_NEAR(straight.b, group.b, 1);
    EXPECT_EQ(straight.a, 191);
  }
}

TEST(ChannelButtons, ScaledColoursRoundAndClamp) {
  // Every channel, alpha included, is scaled: 1·0.5 = 0.5 gives 1, 3·0.5 = 1.5 gives 2, 5·0.5 =
  // 2.5 gives 3, 255·0.5 = 127.5 gives 128.
  EXPECT_EQ(scale_colour({1, 3, 5, 255}, 0.5f), (Rgba{1, 2, 3, 128}));  // halves go up
  // 200·2 = 400 and 255·2 = 510 clamp to 255, while 100·2 = 200 fits.
  EXPECT_EQ(scale_colour({200, 100, 0, 255}, 2.0f), (Rgba{255, 200, 0, 255}));
  // A negative or NaN factor gives fully transparent black.
  EXPECT_EQ(scale_colour({200, 100, 0, 255}, -1.0f), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(scale_colour({200, 100, 0, 255}, std::numeric_limits<float>::quiet_NaN()),
            (Rgba{0, 0, 0, 0}));
  // Alpha 0 yields all zeros instead of a division by zero; with alpha 128, red 255 stays 255
  // after clamping and blue 128 becomes 128·255/128 = 255.
  EXPECT_EQ(straight_from_premultiplied({10, 20, 30, 0}), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(straight_from_premultiplied({255, 0, 128, 128}), (Rgba{255, 0, 255, 128}));
}

// A click writes the settings file; the fixture points it at a folder of its own.
class ChannelChoice : public ::testing::Test {
 protected:
  testing::TempFolder home;
  // Members are built in declaration order, so the variable already names the temporary folder
  // before the app exists, and is restored before the folder goes away.
  testing::ScopedEnv config{"XDG_CONFIG_HOME", home.path().c_str()};
  MeterApp app;

  bool saved() const { return std::filesystem::exists(settings_path()); }
};

// Choosing the group already set reports false and changes nothing: peak kept, no command sent, no
// file written.
TEST_F(ChannelChoice, TheChosenGroupsButtonDoesNothing) {
  auto [sender, receiver] = make_channel<MeterCommand>();
  app.meter.commands = sender;
  app.settings.channel = 1;
  app.peak_db = 12.5f;
  EXPECT_FALSE(choose_channel(app, 1));
  EXPECT_EQ(app.settings.channel, 1u);
  EXPECT_EQ(app.peak_db, 12.5f);
  EXPECT_FALSE(receiver.try_recv().has_value());
  EXPECT_FALSE(saved());
}

// A different group sets the channel, resets the peak to 0, sends exactly one Retune with group
// 1's frequency, and saves the settings so a fresh load sees channel 1.
TEST_F(ChannelChoice, AnotherGroupRetunesResetsAndSaves) {
  auto [sender, receiver] = make_channel<MeterCommand>();
  app.meter.commands = sender;
  app.peak_db = 12.5f;
  EXPECT_TRUE(choose_channel(app, 1));
  EXPECT_EQ(app.settings.channel, 1u);
  EXPECT_EQ(app.peak_db, 0.0f);
  auto command = receiver.try_recv();
  ASSERT_TRUE(command.has_value());
  const auto* retune = std::get_if<MeterCommand::Retune>(&command->value);
  ASSERT_NE(retune, nullptr);
  EXPECT_EQ(retune->freq_hz, 1'541'450'000.0);
  EXPECT_FALSE(receiver.try_recv().has_value());
  EXPECT_TRUE(saved());
  EXPECT_EQ(load_settings().channel, 1u);
}

TEST_F(ChannelChoice, WhileStoppedOrAfterTheThreadEndedTheChoiceStillCounts) {
  app.peak_db = 3.0f;
  // Without a command sender the choice still applies and is saved.
  EXPECT_TRUE(choose_channel(app, 2));  // no sender at all
  EXPECT_EQ(app.settings.channel, 2u);
  EXPECT_EQ(app.peak_db, 0.0f);
  EXPECT_TRUE(saved());

  {
    auto [sender, receiver] = make_channel<MeterCommand>();
    app.meter.commands = sender;
  }  // the measuring side is gone: the send fails silently
  EXPECT_TRUE(choose_channel(app, 0));
  EXPECT_EQ(load_settings().channel, 0u);

  // Group 3 does not exist: the call reports false and the channel stays 0.
  EXPECT_FALSE(choose_channel(app, 3));  // not a group
  EXPECT_EQ(app.settings.channel, 0u);
}

// Builds settings with a location; the channel defaults to group 0.
Settings located(double lat, double lon, std::string place, std::uint64_t channel = 0) {
  Settings s;
  s.has_loc = true;
  s.lat = lat;
  s.lon = lon;
  s.place = std::move(place);
  s.channel = channel;
  return s;
}

LookAngles angles(double azimuth, double elevation) {
  // Always the first satellite of group 0, so the satellite line reads IOR whatever angles are
  // passed.
  return {&CHANNEL_GROUPS[0].satellites[0], azimuth, elevation};
}

TEST(PointingPanel, NoLocationGivesOnlyThatSentence) {
  Settings s;
  s.has_loc = false;
  s.place = "Hamburg";
  struct Case {
    std::uint8_t lang;
    const char* text;
  };
  // Without a location the place name is ignored and one Plain line remains; language 7, which has
  // no texts of its own, falls back to English.
  for (const Case& c : {Case{0, "No location set."}, Case{1, "Kein Standort festgelegt."},
                        Case{2, "Aucune position définie."}, Case{7, "No location set."}}) {
    WithLanguage lang(c.lang);
    EXPECT_EQ(pointing_lines(s), (std::vector<PointingLine>{{Style::Plain, c.text}}));
  }
}

TEST(PointingPanel, VisibleSatelliteInEachLanguage) {
  const Settings s = located(53.55, 9.99, "Hamburg");
  {
    WithLanguage lang(0);
    // 161.2° rounds to 161 and 32.6° to 33; the tilt is 90 − 33 = 57, taken from the rounded
    // elevation.
    EXPECT_EQ(
        pointing_lines_for(s, angles(161.2, 32.6)),
        (std::vector<PointingLine>{
            {Style::Weak, "IOR · Alphasat (I-4A F4) · 25.0° E"},
            {Style::Direction, "Azimuth 161° (SSE)    Elevation 33°"},
            {Style::Hint,
             "Turn the antenna towards SSE and tilt it 57° from horizontal. Azimuth refers to "
             "true north."},
            {Style::Place, "\U0001F4CD Hamburg"},
        }));
  }
  {
    WithLanguage lang(1);
    // Compass letters are translated too: east becomes O in German, SSE becomes SSO.
    EXPECT_EQ(pointing_lines_for(s, angles(161.2, 32.6)),
              (std::vector<PointingLine>{
                  {Style::Weak, "IOR · Alphasat (I-4A F4) · 25.0° O"},
                  {Style::Direction, "Azimut 161° (SSO)    Elevation 33°"},
                  {Style::Hint,
                   "Antenne Richtung SSO drehen und um 57° aus der Waagerechten kippen. Azimut "
                   "gilt für geografisch Nord."},
                  {Style::Place, "\U0001F4CD Hamburg"},
              }));
  }
  {
    WithLanguage lang(2);
    // In French west is O; 270° gives O and a tilt of 90 − 5 = 85, and an elevation of 5° adds the
    // Warning line before the place.
    EXPECT_EQ(pointing_lines_for(s, angles(270.0, 5.0)),
              (std::vector<PointingLine>{
                  {Style::Weak, "IOR · Alphasat (I-4A F4) · 25.0° E"},
                  {Style::Direction, "Azimut 270° (O)    Élévation 5°"},
                  {Style::Hint,
                   "Tourner l'antenne vers O et l'incliner de 85° par rapport à l'horizontale. "
                   "Azimut par rapport au nord géographique."},
                  {Style::Warning, "Très bas sur l'horizon – vue dégagée nécessaire."},
                  {Style::Place, "\U0001F4CD Hamburg"},
              }));
  }
}

TEST(PointingPanel, ElevationThresholds) {
  WithLanguage lang(0);
  const Settings s = located(53.55, 9.99, "");
  auto styles = [&](double azimuth, double elevation) {
    std::vector<Style> out;
    for (const auto& line : pointing_lines_for(s, angles(azimuth, elevation))) {
      out.push_back(line.style);
    }
    return out;
  };
  const std::vector<Style> plain = {Style::Weak, Style::Direction, Style::Hint, Style::Place};
  const std::vector<Style> low = {Style::Weak, Style::Direction, Style::Hint, Style::Warning,
                                  Style::Place};
  const std::vector<Style> hidden = {Style::Weak, Style::NotVisible, Style::Place};
  // Exactly 10° is plain, anything above 0 but below 10 adds a warning, and 0, negative or NaN
  // replaces Direction and Hint by a single NotVisible line.
  EXPECT_EQ(styles(180, 10.0), plain);
  EXPECT_EQ(styles(180, 9.99), low);
  EXPECT_EQ(styles(180, 1e-9), low);
  EXPECT_EQ(styles(180, 0.0), hidden);
  EXPECT_EQ(styles(180, -20.0), hidden);
  EXPECT_EQ(styles(180, std::numeric_limits<double>::quiet_NaN()), hidden);

  const auto lines = pointing_lines_for(s, angles(355.0, 40.0));
  // On a 16-point rose 355° lies within half a sector, 11.25°, of north.
  EXPECT_EQ(lines[1].text, "Azimuth 355° (N)    Elevation 40°");
  EXPECT_EQ(pointing_lines_for(s, angles(180, 0.0))[1].text, "Not visible from your location");
}

TEST(PointingPanel, LocationLine) {
  WithLanguage lang(0);
  // Without a place name the coordinates appear with four decimals and their sign, negative for
  // south and west.
  EXPECT_EQ(pointing_lines(located(53.55, 9.99, "")).back().text, "\U0001F4CD 53.5500°, 9.9900°");
  EXPECT_EQ(pointing_lines(located(-33.9, -70.25, "")).back().text,
            "\U0001F4CD -33.9000°, -70.2500°");
  EXPECT_EQ(pointing_lines(located(53.55, 9.99, "Hamburg")).back().text, "\U0001F4CD Hamburg");
}

TEST(PointingPanel, FollowsTheChosenGroup) {
  WithLanguage lang(0);
  // From Hamburg, group 1's better satellite is AOR-E; group 2's AOR-W is below the horizon.
  const auto g1 = pointing_lines(located(53.55, 9.99, "Hamburg", 1));
  EXPECT_EQ(g1[0].text, "AOR-E · Inmarsat 3-F5 · 54.0° W");
  EXPECT_EQ(g1[1].style, Style::Direction);
  const auto g2 = pointing_lines(located(53.55, 9.99, "Hamburg", 2));
  EXPECT_EQ(g2, (std::vector<PointingLine>{{Style::Weak, "AOR-W · Inmarsat 4-F3 · 98.0° W"},
                                           {Style::NotVisible, "Not visible from your location"},
                                           {Style::Place, "\U0001F4CD Hamburg"}}));
}

TEST(PointingPanel, FarNorthEverySatelliteIsHidden) {
  WithLanguage lang(0);
  for (std::uint64_t group = 0; group < 3; ++group) {
    // At 85° N every group shows three lines: satellite, NotVisible and place.
    const auto lines = pointing_lines(located(85.0, 10.0, "", group));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].style, Style::NotVisible);
  }
  const auto rows = satellite_rows(85.0, 10.0);
  const char* satellites[] = {"IOR 25.0° E", "AOR-E 54.0° W", "AOR-W 98.0° W"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Hidden satellites show "not visible" as azimuth and a dash as elevation, with visible false.
    EXPECT_EQ(rows[i], (SatelliteRow{channel_label(i), satellites[i], "not visible", "–", false}));
  }
}

TEST(SatellitesGrid, HeaderAndRowsInEachLanguage) {
  {
    WithLanguage lang(0);
    EXPECT_EQ(satellites_grid_header(),
              (std::array<std::string_view, 4>{"Frequency", "Satellite", "Azimuth", "Elevation"}));
    const auto rows = satellite_rows(53.55, 9.99);
    EXPECT_EQ(rows[0].frequency, "1537.100 MHz");
    EXPECT_EQ(rows[0].satellite, "IOR 25.0° E");
    EXPECT_TRUE(rows[0].visible);
    const LookAngles b = best_satellite(53.55, 9.99, 0);
    // The grid's elevation is best_satellite's rounded elevation, so grid and pointing panel
    // agree.
    EXPECT_EQ(rows[0].elevation, fmt::format("{}°", std::lround(b.elevation)));
    EXPECT_EQ(rows[1].satellite, "AOR-E 54.0° W");
    EXPECT_EQ(rows[2], (SatelliteRow{"1537.700 MHz", "AOR-W 98.0° W", "not visible", "–", false}));
  }
  {
    WithLanguage lang(1);
    EXPECT_EQ(satellites_grid_header(),
              (std::array<std::string_view, 4>{"Frequenz", "Satellit", "Azimut", "Elevation"}));
    // The hidden group's azimuth text is translated as well.
    EXPECT_EQ(satellite_rows(53.55, 9.99)[2].azimuth, "nicht sichtbar");
    EXPECT_EQ(satellite_rows(53.55, 9.99)[0].satellite, "IOR 25.0° O");
  }
  {
    WithLanguage lang(2);
    EXPECT_EQ(satellites_grid_header(),
              (std::array<std::string_view, 4>{"Fréquence", "Satellite", "Azimut", "Élévation"}));
    const auto rows = satellite_rows(53.55, 9.99);
    EXPECT_EQ(rows[2].azimuth, "non visible");
    EXPECT_EQ(rows[2].satellite, "AOR-W 98.0° O");
  }
}

}  // namespace
}  // namespace tarnvik
