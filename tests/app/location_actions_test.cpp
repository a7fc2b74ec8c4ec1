#include "app/location_actions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/coordinate_text.hpp"
#include "base/language.hpp"
#include "support/patience.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "tiles/geocode_url.hpp"
#include "tiles/https_test_server.hpp"
#include "tiles/place_name.hpp"
#include "tiles/repaint_counter.hpp"

namespace tarnvik {
namespace {

class LocationActions : public ::testing::Test {
 protected:
  void SetUp() override { UI_LANGUAGE.store(0); }
  void TearDown() override { UI_LANGUAGE.store(saved_); }

  // Waits for a lookup thread's answer. The services are unreachable, but a busy machine
  // may take long to set up the TLS; the limit only turns a hang into a failure.
  static std::optional<GeocodeResult> wait_for(GeocodeSlot& slot) {
    const auto give_up = std::chrono::steady_clock::now() + test::PATIENCE;
    while (std::chrono::steady_clock::now() < give_up) {
      if (auto r = slot.take()) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return slot.take();
  }

  testing::ScopedEnv geocoder_{"TARNVIK_GEOCODER_BASE", "https://127.0.0.1:9"};

 private:
  std::uint8_t saved_ = UI_LANGUAGE.load();
};

TEST_F(LocationActions, SearchResultFillsTheDialog) {
  struct Case {
    std::uint8_t lang;
    const char* message;
  };
  for (const Case c :
       {Case{0, "Found: Hamburg"}, Case{1, "Gefunden: Hamburg"}, Case{2, "Trouv\u00e9: Hamburg"}}) {
    UI_LANGUAGE.store(c.lang);
    LocationDialog d;
    d.searching = true;
    d.search->put(PlaceFound{"Hamburg", 53.550341, 10.000654});
    ASSERT_TRUE(take_search_result(d));
    EXPECT_FALSE(d.searching);
    EXPECT_EQ(d.lat_text, "53.5503");
    EXPECT_EQ(d.lon_text, "10.0007");
    EXPECT_EQ(d.place, "Hamburg");
    EXPECT_EQ(d.message, c.message);
  }

  // A failure keeps the typed coordinates and the place and hides the service's text.
  UI_LANGUAGE.store(0);
  LocationDialog d;
  d.searching = true;
  d.lat_text = "1";
  d.lon_text = "2";
  d.place = "Somewhere";
  d.search->put(std::unexpected(std::string("HTTP 500")));
  ASSERT_TRUE(take_search_result(d));
  EXPECT_FALSE(d.searching);
  EXPECT_EQ(d.message, "Place not found \u2013 please enter coordinates.");
  EXPECT_EQ(d.lat_text, "1");
  EXPECT_EQ(d.lon_text, "2");
  EXPECT_EQ(d.place, "Somewhere");

  // Nothing arrived: nothing changes.
  d.searching = true;
  EXPECT_FALSE(take_search_result(d));
  EXPECT_TRUE(d.searching);
}

TEST_F(LocationActions, SearchRunsInTheBackgroundIntoTheDialogsSlot) {
  LocationDialog d;
  d.query = " \t ";
  start_place_search(d, 0, [] {});
  EXPECT_FALSE(d.searching);
  EXPECT_TRUE(d.message.empty());

  d.query = "  Hamburg ";
  test::RepaintCounter repaints;
  start_place_search(d, 3, repaints.callable());
  EXPECT_TRUE(d.searching);
  EXPECT_EQ(d.message, "Searching \u2026");
  EXPECT_EQ(d.query, "  Hamburg ");  // the field keeps what was typed
  auto result = wait_for(*d.search);
  ASSERT_TRUE(result.has_value()) << d.search->describe();
  EXPECT_FALSE(result->has_value());
  // The repaint request follows the answer.
  EXPECT_TRUE(repaints.wait_for(1));
  EXPECT_EQ(repaints.count(), 1);
  d.search->put(std::move(*result));
  take_search_result(d);
  EXPECT_EQ(d.message, "Place not found \u2013 please enter coordinates.");
}

TEST_F(LocationActions, ApplyStoresRecentresAndFollowsTheRecommendedGroup) {
  MeterApp app;
  app.no_save = true;
  auto [sender, receiver] = make_channel<MeterCommand>();
  app.meter.commands = std::move(sender);
  app.settings.channel = 2;
  app.peak_db = 12.0f;
  // From Hamburg the IOR satellite of group 0 stands highest.
  apply_location(app, {53.55, 9.99}, "Hamburg");
  EXPECT_TRUE(app.settings.has_loc);
  EXPECT_EQ(app.settings.lat, 53.55);
  EXPECT_EQ(app.settings.lon, 9.99);
  EXPECT_EQ(app.settings.place, "Hamburg");
  EXPECT_EQ(app.map_center, (LatLon{53.55, 9.99}));
  EXPECT_EQ(app.settings.channel, 0u);
  EXPECT_EQ(app.peak_db, 0.0f);
  auto command = receiver.try_recv();
  ASSERT_TRUE(command.has_value());
  const auto* retune = std::get_if<MeterCommand::Retune>(&command->value);
  ASSERT_NE(retune, nullptr);
  EXPECT_EQ(retune->freq_hz, 1537.1e6);

  // The same group again: nothing is sent and the held maximum stays.
  app.peak_db = 5.0f;
  apply_location(app, {53.0, 10.0}, "");
  EXPECT_EQ(app.settings.place, "");
  EXPECT_EQ(app.peak_db, 5.0f);
  EXPECT_FALSE(receiver.try_recv().has_value());

  // Without a command sender the channel still follows.
  app.meter.commands.reset();
  apply_location(app, {-33.87, -70.0}, "Santiago");
  EXPECT_EQ(app.settings.channel, 1u);
}

TEST_F(LocationActions, MapLocationClearsThePlaceAndLooksItUp) {
  MeterApp app;
  app.no_save = true;
  app.settings.place = "Hamburg";
  app.settings.channel = 2;
  app.map_center = {53.55, 9.99};
  set_location_from_map(app, {48.1, 11.6});
  EXPECT_TRUE(app.settings.has_loc);
  EXPECT_EQ(app.settings.lat, 48.1);
  EXPECT_EQ(app.settings.lon, 11.6);
  EXPECT_EQ(app.settings.place, "");
  EXPECT_EQ(app.settings.channel, 2u);  // not re-picked
  EXPECT_EQ(app.map_center, (LatLon{53.55, 9.99}));
  // The lookup runs and answers into the reverse slot (here with an error, dropped later).
  auto result = wait_for(*app.reverse_slot);
  ASSERT_TRUE(result.has_value()) << app.reverse_slot->describe();
  EXPECT_FALSE(result->has_value());
}

// A place search answered with a road and a town of 2.5 million characters each (5 MB, well
// inside the reply limit), applied: the place is cut where it is made, and the next start
// reads back the location and every other setting. (The whole name once made a settings
// file that the next start refused, which cost every setting.)
TEST(LocationWithLongName, IsCutAndTheSettingsReadBack) {
  const test::HttpsTestServer& server = test::services();
  testing::TempFolder folder;
  testing::ScopedEnv config("XDG_CONFIG_HOME", folder.path().c_str());
  MeterApp app;
  app.settings = Settings::defaults();
  app.settings.lang = 1;
  app.settings.channel = 2;
  app.settings.tone = false;
  app.settings.zoom = 9;
  app.settings.device = "rtl:0";
  app.settings.gains = {{"RTL-SDR", 28}};
  app.save();

  const std::string road(2'500'000, 'A');
  const nlohmann::json reply = nlohmann::json::array(
      {{{"lat", "53.55"},
        {"lon", "9.99"},
        {"address", {{"road", road}, {"city", std::string(2'500'000, 'B')}}}}});
  const std::string url = *search_url("Long", "en");
  test::services().set(url.substr(server.base().size()), test::Reply{200, reply.dump()});
  LocationDialog dialog;
  geocode_search_thread(GeocodeRequest{url, dialog.search, {}, dialog.search->begin_lookup()},
                        server.patient());
  ASSERT_TRUE(take_search_result(dialog));
  const auto location = parsed_location(dialog.lat_text, dialog.lon_text);
  ASSERT_TRUE(location.has_value()) << dialog.message.substr(0, 100);
  apply_location(app, *location, dialog.place);

  const Settings back = load_settings();
  EXPECT_EQ(back.place, road.substr(0, MAX_PLACE_CHARS - 1) + "\u2026");
  EXPECT_TRUE(back.has_loc);
  EXPECT_EQ(back.lat, 53.55);
  EXPECT_EQ(back.lon, 9.99);
  EXPECT_EQ(back, app.settings);
  EXPECT_EQ(back.gains, (std::map<std::string, std::int32_t>{{"RTL-SDR", 28}}));
  EXPECT_EQ(back.lang, 1);
  EXPECT_EQ(back.zoom, 9);
}

}  // namespace
}  // namespace tarnvik
