/*
 * Tests the receiver bar's logic without drawing anything: the chosen receiver's text, the
 * Start/Stop label and when it is enabled, choosing a receiver, stopping, tone and bias, and the
 * gain row and gain changes. The fixture points XDG_CONFIG_HOME at a fresh folder, so the settings
 * file exists only once some call has saved, and load_settings() reads back what was written.
 * connect() places the sending end of a new channel in app.meter.commands, so each test can read
 * the commands the app sends. Texts are checked in languages 0, 1 and 2 through UI_LANGUAGE.
 */
#include "app/receiver_bar_logic.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "base/language.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace tarnvik {
namespace {

// Sets the language for one scope and stores 0 again on exit, even when an expectation inside the
// loop fails, so later cases and tests start in language 0.
struct WithLanguage {
  explicit WithLanguage(std::uint8_t lang) { UI_LANGUAGE.store(lang, std::memory_order_relaxed); }
  ~WithLanguage() { UI_LANGUAGE.store(0, std::memory_order_relaxed); }
};

// Every change is saved; the fixture points the settings file at a folder of its own.
class ReceiverBar : public ::testing::Test {
 protected:
  // Members are built in declaration order: the folder must exist before config takes its path,
  // and both come before app.
  testing::TempFolder home;
  testing::ScopedEnv config{"XDG_CONFIG_HOME", home.path().c_str()};
  MeterApp app;

  // True only after a save, because the folder starts empty in each test.
  bool saved() const { return std::filesystem::exists(settings_path()); }

  void two_receivers() {
    app.receivers = {{"rtl:0", "RTL-SDR · stick A", DeviceKind::RtlSdr},
                     {"airspy:1234", "Airspy · 1234", DeviceKind::Airspy}};
  }

  // A command sender whose receiving end the test reads.
  CommandReceiver connect() {
    // The test keeps the receiving end, so try_recv() shows exactly what the app sent, and an
    // empty result means nothing was sent.
    auto [sender, receiver] = make_channel<MeterCommand>();
    app.meter.commands = sender;
    return std::move(receiver);
  }
};

TEST_F(ReceiverBar, SelectedTextFollowsListSearchAndLanguage) {
  struct Case {
    std::uint8_t lang;
    bool searching;
    const char* text;
  };
  for (const Case& c :
       {Case{0, true, "Searching receivers …"}, Case{0, false, "No receiver found"},
        Case{1, true, "Suche Empfänger …"}, Case{1, false, "Kein Empfänger gefunden"},
        Case{2, true, "Recherche des récepteurs …"}, Case{2, false, "Aucun récepteur trouvé"}}) {
    WithLanguage lang(c.lang);
    app.searching = c.searching;
    EXPECT_EQ(receiver_selected_text(app), c.text);
  }
  two_receivers();
  app.searching = true;
  app.settings.device = "airspy:1234";
  EXPECT_EQ(receiver_selected_text(app), "Airspy · 1234");
  // A saved device missing from the list falls back to the first entry's name rather than to the
  // empty-list texts.
  app.settings.device = "rtl:9";  // no longer plugged in: the first entry stands in
  EXPECT_EQ(receiver_selected_text(app), "RTL-SDR · stick A");
}

TEST_F(ReceiverBar, StartStopLabelAndEnabling) {
  struct Label {
    std::uint8_t lang;
    bool busy;
    const char* text;
  };
  for (const Label& c :
       {Label{0, false, "▶ Start"}, Label{0, true, "■ Stop"}, Label{1, false, "▶ Start"},
        Label{1, true, "■ Stopp"}, Label{2, false, "▶ Démarrer"}, Label{2, true, "■ Arrêt"}}) {
    WithLanguage lang(c.lang);
    EXPECT_EQ(start_stop_label(c.busy), c.text);
  }

  // With no receivers, no demo and not busy there is nothing to start; while busy the button is
  // Stop, so it stays enabled.
  EXPECT_FALSE(start_stop_enabled(app, false));  // nothing to open
  EXPECT_TRUE(start_stop_enabled(app, true));
  app.demo = true;
  EXPECT_TRUE(start_stop_enabled(app, false));
  app.demo = false;
  two_receivers();
  EXPECT_TRUE(start_stop_enabled(app, false));
}

TEST_F(ReceiverBar, ChoosingTheSameReceiverAgainStillSaves) {
  two_receivers();
  app.settings.device = "airspy:1234";
  choose_receiver(app, "airspy:1234");
  EXPECT_TRUE(saved());
  EXPECT_EQ(load_settings().device, "airspy:1234");
  choose_receiver(app, "rtl:0");
  EXPECT_EQ(load_settings().device, "rtl:0");
  EXPECT_FALSE(app.meter.commands.has_value());  // choosing does not start measuring
}

TEST_F(ReceiverBar, StopSendsOnceAndDropsTheSender) {
  CommandReceiver receiver = connect();
  app.meter.shared = std::make_shared<MeterShared>();
  // A running status and a non-zero level make the effects of press_stop visible: both are reset
  // at once on this side.
  app.meter.shared->set_status(MeterStatus{MeterStatus::Running{"stick", {}, 0}});
  app.meter.shared->set_level(23.3f);
  press_stop(app);
  EXPECT_FALSE(app.meter.commands.has_value());
  // The window does not wait for the measuring thread to end the run.
  EXPECT_TRUE(meter_status(*app.meter.shared).is_idle());
  EXPECT_EQ(app.meter.shared->get_level(), 0.0f);
  auto command = receiver.try_recv();
  ASSERT_TRUE(command.has_value());
  EXPECT_TRUE(std::holds_alternative<MeterCommand::Stop>(command->value));
  press_stop(app);  // no sender left: nothing more is sent
  EXPECT_FALSE(receiver.try_recv().has_value());

  { CommandReceiver gone = connect(); }
  press_stop(app);  // the measuring thread ended by itself: the failed send is ignored
  EXPECT_FALSE(app.meter.commands.has_value());
  // Stopping never writes the settings file, on either path above.
  EXPECT_FALSE(saved());
}

TEST_F(ReceiverBar, ToneIsSavedOnlyBiasIsAlsoSent) {
  CommandReceiver receiver = connect();
  set_tone(app, false);
  EXPECT_FALSE(receiver.try_recv().has_value());
  EXPECT_FALSE(load_settings().tone);

  set_bias(app, true);
  auto command = receiver.try_recv();
  ASSERT_TRUE(command.has_value());
  const auto* bias = std::get_if<MeterCommand::SetBias>(&command->value);
  ASSERT_NE(bias, nullptr);
  EXPECT_TRUE(bias->on);
  EXPECT_TRUE(load_settings().bias);

  // Leaves no sender, as press_stop does, so set_bias has nowhere to send.
  app.meter.commands.reset();  // after Stop: stored and saved, nothing sent
  set_bias(app, false);
  EXPECT_FALSE(receiver.try_recv().has_value());
  EXPECT_FALSE(load_settings().bias);
}

TEST(GainRow, ShownOnlyWhileRunningWithTwoSteps) {
  auto running = [](std::vector<std::string> gains) {
    return MeterStatus{MeterStatus::Running{"stick", std::move(gains), 0}};
  };
  EXPECT_FALSE(gain_row_shown(MeterStatus{MeterStatus::Idle{}}));
  EXPECT_FALSE(gain_row_shown(MeterStatus{MeterStatus::Opening{}}));
  EXPECT_FALSE(gain_row_shown(MeterStatus{MeterStatus::Failed{"gone"}}));
  EXPECT_FALSE(gain_row_shown(running({})));  // a demo run
  // A single gain step gives the slider nothing to choose, so the row stays hidden.
  EXPECT_FALSE(gain_row_shown(running({"0.0 dB"})));
  EXPECT_TRUE(gain_row_shown(running({"0.0 dB", "0.9 dB"})));
}

TEST(GainRow, ValueTextAndClamping) {
  MeterStatus::Running running{"stick", {"0.0 dB", "0.9 dB", "1.4 dB"}, 0};
  struct Case {
    std::int32_t index;
    const char* text;
  };
  // Every index outside 0..2, including both int32 extremes, gives empty text instead of reading
  // past the list.
  for (const Case& c : {Case{0, "0.0 dB"}, Case{2, "1.4 dB"}, Case{3, ""}, Case{-1, ""},
                        Case{INT32_MIN, ""}, Case{INT32_MAX, ""}}) {
    running.gain_index = c.index;
    EXPECT_EQ(gain_value_text(running), c.text) << c.index;
  }

  EXPECT_EQ(clamp_gain_index(-5, 3), 0);
  EXPECT_EQ(clamp_gain_index(1, 3), 1);
  EXPECT_EQ(clamp_gain_index(7, 3), 2);
  EXPECT_EQ(clamp_gain_index(7, 0), 0);
  // The upper bound is size − 1 (7 with size 3 gives 2; size 0 gives 0); a size beyond the int32
  // range leaves INT32_MAX as it is.
  EXPECT_EQ(clamp_gain_index(INT32_MAX, std::size_t{1} << 40), INT32_MAX);
}

TEST_F(ReceiverBar, GainIsSentAndKeptForTheChosenReceiversFamily) {
  two_receivers();
  app.settings.device = "airspy:1234";
  CommandReceiver receiver = connect();
  change_gain(app, 9);
  auto command = receiver.try_recv();
  ASSERT_TRUE(command.has_value());
  const auto* gain = std::get_if<MeterCommand::SetGain>(&command->value);
  ASSERT_NE(gain, nullptr);
  EXPECT_EQ(gain->index, 9);
  // The gain is keyed by the device family's name, not by the device id.
  EXPECT_EQ(load_settings().gains, (std::map<std::string, std::int32_t>{{"Airspy R2/Mini", 9}}));

  // A saved device that matches no entry: the first entry's family keeps the gain.
  app.settings.device = "sdrplay:gone";
  // "sdrplay:gone" matches no entry, so the first entry, an RTL-SDR, decides the key "RTL-SDR".
  change_gain(app, 4);
  change_gain(app, 5);  // replaces the earlier value
  EXPECT_EQ(load_settings().gains,
            (std::map<std::string, std::int32_t>{{"Airspy R2/Mini", 9}, {"RTL-SDR", 5}}));
}

TEST_F(ReceiverBar, GainWithAnEmptyListIsSentButNotKept) {
  CommandReceiver receiver = connect();
  // With no receivers there is no family to key the gain by, so it is sent but nothing is stored
  // or saved.
  change_gain(app, 3);
  ASSERT_TRUE(receiver.try_recv().has_value());
  EXPECT_TRUE(app.settings.gains.empty());
  EXPECT_FALSE(saved());
}

}  // namespace
}  // namespace tarnvik
