// The application's own rules: building the state from settings and command line, what
// each frame takes from the workers, starting measuring and closing.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>

#include "app/channel_panel_logic.hpp"
#include "app/location_actions.hpp"
#include "app/meter_app.hpp"
#include "app/panel_harness.hpp"
#include "app/receiver_bar_logic.hpp"
#include "base/language.hpp"
#include "devices/sim_drivers.hpp"
#include "engine/device_loop.hpp"
#include "engine/meter_thread.hpp"
#include "engine/scripted_device.hpp"
#include "sat/channel_groups.hpp"
#include "sat/look_angles.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace tarnvik {
namespace {

class MeterAppRules : public ::testing::Test {
 protected:
  ~MeterAppRules() override { UI_LANGUAGE.store(0, std::memory_order_relaxed); }

  // A state as create leaves it, without workers: a fresh shared block and tone flag.
  void bare_app(MeterApp& a) {
    a.ui = &ui;
    a.meter.shared = std::make_shared<MeterShared>();
    a.audio.enabled = std::make_shared<ToneFlag>(false);
  }
  void bare_app() { bare_app(app); }

  static void publish(MeterApp& a, float snr_db) {
    publish_measurement(*a.meter.shared, Measurement{{1.0f, 2.0f}, snr_db, 0.0f}, [] {});
  }

  // Until the receiver search has delivered its list (it holds no reference to the app).
  static void wait_for_search(const MeterApp& a) {
    for (int i = 0; i < 6000; ++i) {
      {
        std::lock_guard<std::mutex> guard(a.receiver_slot->lock);
        if (a.receiver_slot->list) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the receiver search never delivered";
  }

  static void stop_measuring(MeterApp& a) {
    if (a.meter.commands) (void)a.meter.commands->send(MeterCommand{MeterCommand::Stop{}});
  }

  testing::TempFolder home;
  testing::ScopedEnv config{"XDG_CONFIG_HOME", (home.path() / "config").c_str()};
  testing::ScopedEnv cache{"XDG_CACHE_HOME", (home.path() / "cache").c_str()};
  testing::ScopedEnv audio{"SDL_AUDIODRIVER", "dummy"};
  testing::ScopedEnv probe{"VELMORA_NO_SDRPLAY_PROBE", "1"};
  test::FakeUi ui;
  MeterApp app;
};

TEST_F(MeterAppRules, CreateAppliesTheCommandLineOverTheStoredSettings) {
  const std::size_t hamburg = recommended_group(53.55, 9.99);
  ASSERT_NE(hamburg, 1u);  // so that --channel 1 shows
  struct Case {
    const char* name;
    std::optional<Settings> stored;
    StartOptions options;
    std::uint64_t channel;
    std::uint8_t zoom, lang;
    bool no_save, location_window;
  };
  Settings far = Settings::defaults();
  far.lang = 0;
  far.has_loc = true;
  far.lat = 0.0;
  far.lon = -60.0;
  far.channel = 7;
  far.zoom = 25;
  Settings near = far;
  near.channel = 1;
  near.zoom = 1;
  StartOptions loc;
  loc.loc = StartLocation{53.55, 9.99, "Hamburg"};
  StartOptions loc_channel = loc;
  loc_channel.channel = 1;
  StartOptions channel;
  channel.channel = 5;
  StartOptions lang;
  lang.lang = Language::German;
  StartOptions shot;
  shot.screenshot = (home.path() / "x.png").string();
  const Case cases[] = {
      {"stored, clamped", far, {}, 2, 19, 0, false, false},
      {"stored, zoom raised", near, {}, 1, 3, 0, false, false},
      {"--loc picks the group", far, loc, hamburg, 19, 0, true, false},
      {"--channel wins over --loc", far, loc_channel, 1, 19, 0, true, false},
      {"--channel clamped", std::nullopt, channel, 2, 17, 0, false, true},
      {"--lang", std::nullopt, lang, 0, 17, 1, true, true},
      {"--screenshot", near, shot, 1, 3, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home.path() / "config");
    if (c.stored) save_settings(*c.stored, false);
    const auto before = c.stored ? std::optional(settings_json(*c.stored)) : std::nullopt;
    StartOptions options = c.options;
    options.demo = true;  // no receiver search in the way
    auto made = MeterApp::create(ui, options);
    EXPECT_EQ(made->settings.channel, c.channel);
    EXPECT_EQ(made->settings.zoom, c.zoom);
    EXPECT_EQ(made->settings.lang, c.lang);
    EXPECT_EQ(UI_LANGUAGE.load(), c.lang);
    EXPECT_EQ(made->no_save, c.no_save);
    EXPECT_EQ(made->location_dialog.has_value(), c.location_window);
    EXPECT_EQ(made->map_center, (LatLon{made->settings.lat, made->settings.lon}));
    if (c.options.loc) {
      EXPECT_TRUE(made->settings.has_loc);
      EXPECT_EQ(made->settings.place, "Hamburg");
    }
    // Nothing is written during start-up.
    EXPECT_EQ(std::filesystem::exists(settings_path()), c.stored.has_value());
    stop_measuring(*made);
  }
}

TEST_F(MeterAppRules, DemoMeasuresAtOnceOtherwiseTheReceiversAreSearched) {
  StartOptions demo;
  demo.demo = true;
  auto measuring = MeterApp::create(ui, demo);
  const MeterStatus status = meter_status(*measuring->meter.shared);
  EXPECT_TRUE(status.is_opening() || status.is_running());
  EXPECT_TRUE(measuring->meter.commands.has_value());
  EXPECT_FALSE(measuring->searching);
  stop_measuring(*measuring);

  auto searching = MeterApp::create(ui, StartOptions{});
  EXPECT_TRUE(searching->searching);
  EXPECT_FALSE(searching->meter.commands.has_value());
  EXPECT_TRUE(meter_status(*searching->meter.shared).is_idle());
  wait_for_search(*searching);
}

// A receiver search with a driver that never answers still ends: the window lists the
// families that answered, and the search button starts a new search at once. The hung
// family is back from the first search after its call has returned.
TEST_F(MeterAppRules, ASearchEndsWithoutAHungFamilyAndCanBeRepeated) {
  test::SimDrivers sim;
  sim.rtlsdr.configure("count=1;count_hangs=1");
  sim.airspy.configure("serials=123");
  sim.sdrplay.configure("count=0");
  bare_app();
  app.receiver_drivers = sim.drivers();
  test::PanelHarness frame([&] { app.update(); });
  const auto search = [&] {
    start_receiver_search(app);
    EXPECT_TRUE(app.searching);
    wait_for_search(app);
    frame.frame();
    EXPECT_FALSE(app.searching);
    return app.receivers;
  };
  const DeviceEntry stick{"00000001/0", "#1 RTL2838UHIDIR \u00B7 SN 00000001", DeviceKind::RtlSdr};
  const DeviceEntry airspy{"0000000000000123", "#1 Airspy \u00B7 SN 0000000000000123",
                           DeviceKind::Airspy};
  EXPECT_EQ(search(), std::vector<DeviceEntry>{airspy});
  EXPECT_EQ(search(), std::vector<DeviceEntry>{airspy});

  sim.rtlsdr.configure("count=1");  // the hung count returns
  std::vector<DeviceEntry> found;
  const auto give_up_by = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (found.size() != 2 && std::chrono::steady_clock::now() < give_up_by) found = search();
  EXPECT_EQ(found, (std::vector<DeviceEntry>{stick, airspy}));
}

// What one frame takes from the measuring thread: the held maximum rises with every
// number and ignores NaN; the level reads 0 unless Running; the tone sounds only while
// Running with the tone setting on.
TEST_F(MeterAppRules, FrameTakesTheMeasurementAndDrivesTheTone) {
  bare_app();
  test::PanelHarness frame([&] { app.update(); });
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const MeterStatus running{MeterStatus::Running{"Demo", {}, 0}};
  struct Case {
    MeterStatus status;
    bool tone;
    float published;
    float peak_before, peak_after, level;
    bool sounding;
  } const cases[] = {
      {running, true, 5.0f, 0.0f, 5.0f, 5.0f, true},
      {running, true, nan, 5.0f, 5.0f, nan, true},
      {running, false, 3.0f, 5.0f, 5.0f, 3.0f, false},
      {running, true, -2.0f, -4.0f, -2.0f, -2.0f, true},
      {MeterStatus{MeterStatus::Idle{}}, true, 12.0f, 5.0f, 12.0f, 0.0f, false},
      {MeterStatus{MeterStatus::Opening{}}, true, 4.0f, 5.0f, 5.0f, 0.0f, false},
      {MeterStatus{MeterStatus::Failed{"gone"}}, true, 9.0f, 0.0f, 9.0f, 0.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.published << (c.tone ? " tone on" : " tone off"));
    app.meter.shared->set_status(c.status);
    app.settings.tone = c.tone;
    app.peak_db = c.peak_before;
    publish(app, c.published);
    frame.frame();
    EXPECT_EQ(app.peak_db, c.peak_after);
    if (std::isnan(c.level)) {
      EXPECT_TRUE(std::isnan(app.measurement.snr_db));
    } else {
      EXPECT_EQ(app.measurement.snr_db, c.level);
    }
    EXPECT_EQ(app.measurement.spectrum.size(), 2u);
    EXPECT_EQ(app.audio.enabled->load(), c.sounding);
  }
  // A frame without a new measurement keeps the copy and the maximum.
  app.meter.shared->set_status(running);
  frame.frame();
  EXPECT_EQ(app.peak_db, 9.0f);
}

// The measuring thread has published a block of the loud channel and is held there while
// the user changes the channel (button or Apply) or stops and starts again; the frame
// after that must neither show nor hold that block, and on the quiet channel the Maximum
// stays at the quiet channel's own level.
TEST_F(MeterAppRules, BlocksOfAnEarlierTuningAreNeitherShownNorHeld) {
  const double loud_hz = CHANNEL_GROUPS[0].mhz * 1e6;
  struct Case {
    const char* name;
    std::function<void(MeterApp&)> act;
    bool measures_on;  // the run goes on, on the quiet channel
  } const cases[] = {
      {"channel button", [](MeterApp& a) { choose_channel(a, 1); }, true},
      // From Santiago the group of 1541.450 MHz is recommended.
      {"Apply",
       [](MeterApp& a) {
         apply_location(a, {-33.87, -70.0}, "Santiago");
       },
       true},
      {"Stop, Start",
       [](MeterApp& a) {
         press_stop(a);
         a.receivers = {{"no-such-stick", "stick", DeviceKind::RtlSdr}};
         start_meter(a);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeterApp a;
    bare_app(a);
    a.settings.channel = 0;
    test::PanelHarness frame([&] { a.update(); });

    std::mutex lock;
    std::condition_variable changed;
    int notified = 0;  // the first follows Running, every later one a measurement
    bool released = false;
    const Notify gate = [&] {
      std::unique_lock<std::mutex> guard(lock);
      ++notified;
      changed.notify_all();
      if (notified == 6) changed.wait(guard, [&] { return released; });
    };
    testing::DeviceScript script;
    script.tone_only_at_hz = loud_hz + 256'000.0;
    auto [sender, receiver] = make_channel<MeterCommand>();
    a.meter.commands = std::move(sender);
    const std::uint64_t first = begin_tuning(a);  // as Start does
    std::thread meter([&, receiver = std::move(receiver)]() mutable {
      (void)run_opened_device(
          std::make_unique<testing::ScriptedDevice>(script, std::make_shared<testing::DeviceLog>()),
          *a.meter.shared, receiver, gate, loud_hz, 0, false, first);
    });
    const auto wait_for = [&](int n) {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&] { return notified >= n; });
    };

    wait_for(6);  // a loud block waits in the hand-over
    float loud = 0.0f;
    {
      std::lock_guard<std::mutex> guard(a.meter.shared->latest_lock);
      if (a.meter.shared->latest) loud = a.meter.shared->latest->snr_db;
    }
    EXPECT_GT(loud, 10.0f);
    c.act(a);
    frame.frame();
    EXPECT_EQ(a.peak_db, 0.0f);
    EXPECT_EQ(a.measurement.snr_db, 0.0f);
    EXPECT_TRUE(a.measurement.spectrum.empty());
    {
      std::lock_guard<std::mutex> guard(lock);
      released = true;
    }
    changed.notify_all();

    if (c.measures_on) {
      for (int n = 7; n <= 16; ++n) {
        wait_for(n);
        frame.frame();
      }
      EXPECT_EQ(a.measurement.tuning, a.meter.tuning);
      EXPECT_FALSE(a.measurement.spectrum.empty());
      EXPECT_LT(a.peak_db, 3.0f);
      stop_measuring(a);
    }
    meter.join();
  }
}

// Stop lands while the measuring thread hands a block over: after its check that the run
// is still current and before the block is in the hand-over. The next frame neither shows
// nor holds the stopped run's block.
TEST_F(MeterAppRules, AStopBetweenTheRunCheckAndTheHandOverShowsNothing) {
  bare_app();
  test::PanelHarness frame([&] { app.update(); });
  const std::uint64_t run = begin_run(*app.meter.shared);
  std::thread([&] {
    bind_thread_to_run(run);
    app.meter.shared->set_status(MeterStatus{MeterStatus::Running{"stick", {}, 0}});
    EXPECT_TRUE(publish_level(*app.meter.shared, 30.0f));
    press_stop(app);
    hand_over_latest(*app.meter.shared, Measurement{{1.0f, 2.0f}, 30.0f, 0.0f});
  }).join();
  frame.frame();
  EXPECT_TRUE(meter_status(*app.meter.shared).is_idle());
  EXPECT_EQ(app.peak_db, 0.0f);
  EXPECT_TRUE(app.measurement.spectrum.empty());
  EXPECT_EQ(app.measurement.snr_db, 0.0f);
  EXPECT_EQ(app.meter.shared->get_level(), 0.0f);
}

// A place name from the reverse lookup counts only for the stored coordinates (closer than
// 1e-9 degrees in both); a name for a location changed meanwhile and an error are dropped.
TEST_F(MeterAppRules, ReverseLookupAcceptedOnlyForTheStoredLocation) {
  bare_app();
  app.settings.has_loc = true;
  app.settings.lat = 53.55;
  app.settings.lon = 9.99;
  test::PanelHarness frame([&] { app.update(); });
  struct Case {
    GeocodeResult answer;
    bool accepted;
  } const cases[] = {
      {PlaceFound{"Hamburg", 53.55, 9.99}, true},
      {PlaceFound{"Nearby", 53.55 + 5e-10, 9.99 - 5e-10}, true},
      {PlaceFound{"Elsewhere", 53.55, 9.99 + 2e-9}, false},
      {PlaceFound{"Elsewhere", 53.56, 9.99}, false},
      {std::unexpected(std::string("no answer")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer ? c.answer->name : c.answer.error());
    app.settings.place = "before";
    std::filesystem::remove_all(home.path() / "config");
    app.reverse_slot->put(c.answer);
    frame.frame();
    EXPECT_EQ(app.settings.place, c.accepted ? c.answer->name : "before");
    EXPECT_EQ(std::filesystem::exists(settings_path()), c.accepted);
  }
}

TEST_F(MeterAppRules, StartWithoutReceiversOrWhileBusyChangesNothingButTheMaximum) {
  bare_app();
  app.peak_db = 9.0f;
  start_meter(app);  // no receivers, no demo
  EXPECT_EQ(app.peak_db, 9.0f);
  EXPECT_FALSE(app.meter.commands.has_value());
  EXPECT_TRUE(meter_status(*app.meter.shared).is_idle());

  // Refused while a run measures: its measurements stay on show, before and after.
  test::PanelHarness frame([&] { app.update(); });
  app.receivers = {{"rtl:0", "stick", DeviceKind::RtlSdr}};
  app.meter.shared->set_status(MeterStatus{MeterStatus::Running{"stick", {}, 0}});
  publish(app, 7.0f);
  frame.frame();
  start_meter(app);
  EXPECT_EQ(app.peak_db, 0.0f);
  EXPECT_EQ(app.measurement.snr_db, 7.0f);
  EXPECT_EQ(app.measurement.spectrum.size(), 2u);
  EXPECT_FALSE(app.meter.commands.has_value());
  EXPECT_TRUE(meter_status(*app.meter.shared).is_running());
  publish(app, 6.0f);
  frame.frame();
  EXPECT_EQ(app.measurement.snr_db, 6.0f);
  EXPECT_EQ(app.peak_db, 6.0f);
}

// Closing sends Stop to a measuring thread, drops the sender and saves, unless the run
// saves nothing.
TEST_F(MeterAppRules, ExitStopsMeasuringAndSaves) {
  for (const bool no_save : {false, true}) {
    SCOPED_TRACE(no_save);
    std::filesystem::remove_all(home.path() / "config");
    bare_app();
    app.no_save = no_save;
    app.settings.lang = 2;
    auto [sender, receiver] = make_channel<MeterCommand>();
    app.meter.commands = sender;
    app.on_exit();
    EXPECT_FALSE(app.meter.commands.has_value());
    const auto command = receiver.try_recv();
    ASSERT_TRUE(command.has_value());
    EXPECT_TRUE(std::holds_alternative<MeterCommand::Stop>(command->value));
    EXPECT_EQ(std::filesystem::exists(settings_path()), !no_save);
    if (!no_save) {
      EXPECT_EQ(load_settings().lang, 2);
    }
  }
}

}  // namespace
}  // namespace tarnvik
