// The window used without a pointer: Tab reaches every clickable item, Space does what a
// click does (and only once), and the pointer paths do not mistake keyboard focus for a
// pointer on the item.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "app/map_projection.hpp"
#include "app/outside_text.hpp"
#include "app/panel_harness.hpp"
#include "app/panels.hpp"
#include "app/promo_links.hpp"
#include "base/language.hpp"
#include "support/patience.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "tiles/service_settings.hpp"

namespace tarnvik {
namespace {

class Keyboard : public ::testing::Test {
 protected:
  Keyboard() {
    app.ui = &services;
    app.meter.shared = std::make_shared<MeterShared>();
    // Tile requests queue here instead of starting a download thread.
    auto [sender, receiver] = make_blocking_channel<TileKey>();
    app.tiles.requests = std::move(sender);
    tile_requests.emplace(std::move(receiver));
  }
  void TearDown() override { UI_LANGUAGE.store(0, std::memory_order_relaxed); }

  CommandReceiver connect() {
    auto [sender, receiver] = make_channel<MeterCommand>();
    app.meter.commands = sender;
    return std::move(receiver);
  }

  void space() { ui.key(ImGuiKey_Space); }

  // Draws frames until `done` holds, asking it once a frame. The workers here fail at once on
  // a closed port, but a busy machine may take long to set up their TLS; the limit only turns
  // a hang into a failure.
  void frames_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + test::PATIENCE;
    while (!done() && std::chrono::steady_clock::now() < give_up) {
      ui.frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Tabs until the item `id` of the window `window` has the focus; false when it never does.
  bool tab_to(const char* window, const char* label) {
    const ImGuiWindow* w = ImGui::FindWindowByName(window);
    if (w == nullptr) return false;
    const ImGuiID id = const_cast<ImGuiWindow*>(w)->GetID(label);
    for (int i = 0; i < 30; ++i) {
      ui.tab();
      if (ImGui::GetFocusID() == id) return true;
    }
    return false;
  }

  testing::TempFolder home;
  testing::ScopedEnv config{"XDG_CONFIG_HOME", home.path().c_str()};
  testing::ScopedEnv cache{"XDG_CACHE_HOME", home.path().c_str()};
  testing::ScopedEnv tiles{"TARNVIK_TILE_SERVER", "127.0.0.1:9"};
  testing::ScopedEnv geocoder{"TARNVIK_GEOCODER_BASE", "https://127.0.0.1:9"};
  test::FakeUi services;
  MeterApp app;
  std::optional<BlockingReceiver<TileKey>> tile_requests;
  std::function<void()> draw = [] {};
  test::PanelHarness ui{[this] { draw(); }};
};

TEST_F(Keyboard, TabToAChannelButtonAndSpaceRetunesAndSaves) {
  CommandReceiver receiver = connect();
  draw = [&] { channel_selector(app); };
  ui.frame();
  app.peak_db = 12.0f;
  ui.tab(3);
  space();
  EXPECT_EQ(app.settings.channel, 2u);
  EXPECT_EQ(app.peak_db, 0.0f);
  auto command = receiver.try_recv();
  ASSERT_TRUE(command.has_value());
  ASSERT_TRUE(std::holds_alternative<MeterCommand::Retune>(command->value));
  EXPECT_EQ(std::get<MeterCommand::Retune>(command->value).freq_hz, 1'537'700'000.0);
  EXPECT_FALSE(receiver.try_recv().has_value());  // one activation, one command
  EXPECT_EQ(load_settings().channel, 2u);

  // Shift+Tab walks back; Space on the chosen group changes nothing, as a click does.
  ui.key(ImGuiKey_Tab, true);
  space();
  EXPECT_EQ(app.settings.channel, 1u);
  ui.key(ImGuiKey_Tab);
  app.peak_db = 12.0f;
  (void)receiver.try_recv();
  ui.key(ImGuiKey_Tab, true);
  space();
  EXPECT_EQ(app.peak_db, 12.0f);
  EXPECT_FALSE(receiver.try_recv().has_value());
}

// Keys pressed and released before the next frame (a quick tap, a busy machine) still
// count: each Tab moves on by one stop, and Space then activates the focused button.
TEST_F(Keyboard, KeysTappedWithinOneFrameCount) {
  CommandReceiver receiver = connect();
  draw = [&] { channel_selector(app); };
  ui.frame();
  std::set<ImGuiID> stops;
  for (int i = 0; i < 3; ++i) {
    ui.tap(ImGuiKey_Tab);
    stops.insert(ImGui::GetFocusID());
  }
  EXPECT_EQ(stops.size(), 3u);
  EXPECT_FALSE(stops.contains(0u));
  ui.tap(ImGuiKey_Space);
  EXPECT_EQ(app.settings.channel, 2u);
  auto command = receiver.try_recv();
  ASSERT_TRUE(command.has_value());
  EXPECT_TRUE(std::holds_alternative<MeterCommand::Retune>(command->value));
  EXPECT_FALSE(receiver.try_recv().has_value());  // one activation, one command

  ui.tap(ImGuiKey_Tab, true);  // Shift held over the tap walks back
  ui.tap(ImGuiKey_Space);
  EXPECT_EQ(app.settings.channel, 1u);
}

// A key tapped again before the next frame counts again: it is not taken as held. And a
// key pressed with Shift goes with Shift, even when Shift is let go before the next frame.
TEST_F(Keyboard, EveryTapWithinOneFrameCounts) {
  CommandReceiver receiver = connect();
  draw = [&] { channel_selector(app); };
  ui.frame();
  ui.taps(ImGuiKey_Tab, 3);
  ui.tap(ImGuiKey_Space);
  EXPECT_EQ(app.settings.channel, 2u);

  constexpr int SHIFT = 225;  // the left Shift key's index, as the window hands it over
  ui.queue().push(KeyEvent{SHIFT, true, true});
  ui.drain();
  ui.queue().push(KeyEvent{ImGui::GetIO().KeyMap[ImGuiKey_Tab], true, true});
  ui.queue().push(KeyEvent{SHIFT, false, false});
  ui.queue().push(KeyEvent{ImGui::GetIO().KeyMap[ImGuiKey_Tab], false, false});
  ui.drain();
  ui.tap(ImGuiKey_Space);
  EXPECT_EQ(app.settings.channel, 1u);
}

// A key held down repeats as the toolkit repeats it: the window's own repeat events add no
// presses, and the repeating stops when the key is let go.
TEST_F(Keyboard, AHeldTabRepeats) {
  draw = [&] { channel_selector(app); };
  ui.frame();
  const int tab = ImGui::GetIO().KeyMap[ImGuiKey_Tab];
  ImGuiID focus = ImGui::GetFocusID();
  auto moved = [&] {
    const bool changed = ImGui::GetFocusID() != focus;
    focus = ImGui::GetFocusID();
    return changed ? 1 : 0;
  };
  // Two thirds of a second at 60 frames a second: through the queue with a repeat event
  // every other frame, then let go, then held the same time directly in the toolkit.
  int queued = 0;
  for (int i = 0; i < 40; ++i) {
    if (i % 2 == 0) ui.queue().push(KeyEvent{tab, true});
    ui.drain();
    queued += moved();
  }
  ui.queue().push(KeyEvent{tab, false});
  int after = 0;
  for (int i = 0; i < 40; ++i) {
    ui.drain();
    after += moved();
  }
  int direct = 0;
  ui.hold(ImGuiKey_Tab, true);
  for (int i = 0; i < 40; ++i) {
    ui.frame();
    direct += moved();
  }
  ui.hold(ImGuiKey_Tab, false);
  EXPECT_GT(queued, 3);
  EXPECT_EQ(queued, direct);
  EXPECT_EQ(after, 0);
}

// Every clickable item of the whole window is one Tab stop, inside the scroll areas too,
// and each shows the focus frame when reached.
TEST_F(Keyboard, EveryClickableItemIsATabStopWithAFocusFrame) {
  for (const float width : {1000.0f, 600.0f}) {  // side by side, and stacked
    SCOPED_TRACE(width);
    test::PanelHarness window{[this] { layout_responsive(app, MeterStatus{MeterStatus::Idle{}}); },
                              ImVec2(width, 720)};
    app.logo = services.store.create("logo", 1, 1, std::vector<std::uint8_t>(4, 255));
    app.settings.has_loc = true;
    app.settings.lat = 53.55;
    app.settings.lon = 9.99;
    app.map_center = {53.55, 9.99};
    window.frame();
    // logo, location, EN, DE, FR, receiver list, search again (Start is disabled without
    // receivers), three channels, Reset, Tone, Bias-T, banner, download, map, "+", "−"
    constexpr std::size_t STOPS = 18;
    std::set<ImGuiID> seen;
    for (std::size_t i = 0; i < STOPS; ++i) {
      window.tab();
      seen.insert(ImGui::GetFocusID());
      EXPECT_TRUE(test::PanelHarness::focus_frame_drawn()) << "stop " << i;
    }
    EXPECT_EQ(seen.size(), STOPS);
    EXPECT_FALSE(seen.contains(0u));
    window.tab();  // round to the first again
    EXPECT_TRUE(seen.contains(ImGui::GetFocusID()));
  }
}

TEST_F(Keyboard, HeaderLogoAndLanguageToggle) {
  app.logo = services.store.create("logo", 1, 1, std::vector<std::uint8_t>(4, 255));
  draw = [&] { layout_responsive(app, MeterStatus{MeterStatus::Idle{}}); };
  ui.frame();
  ui.tab();
  EXPECT_NE(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
  space();
  EXPECT_EQ(services.opened, std::vector<std::string>{project_page()});
  ui.tab(3);  // location, EN, DE
  space();
  EXPECT_EQ(app.settings.lang, 1);
  EXPECT_EQ(load_settings().lang, 1);
  EXPECT_EQ(services.opened.size(), 1u);
}

TEST_F(Keyboard, MeterColumnItemsActLikeClicks) {
  CommandReceiver receiver = connect();
  app.receivers = {{"rtl:0", "stick", DeviceKind::RtlSdr}};
  app.settings.lang = 1;
  draw = [&] { meter_view(app, MeterStatus{MeterStatus::Idle{}}); };
  ui.frame();
  app.peak_db = 9.0f;
  ui.tab(7);  // receiver list, search again, Start, three channels, Reset
  space();
  EXPECT_EQ(app.peak_db, 0.0f);

  const bool tone = app.settings.tone;
  ui.tab();
  space();
  EXPECT_EQ(app.settings.tone, !tone);
  EXPECT_EQ(load_settings().tone, !tone);

  ui.tab();
  space();
  EXPECT_TRUE(app.settings.bias);
  auto command = receiver.try_recv();
  ASSERT_TRUE(command.has_value());
  ASSERT_TRUE(std::holds_alternative<MeterCommand::SetBias>(command->value));
  EXPECT_TRUE(load_settings().bias);

  // The banner and the download button; the hand cursor belongs to the pointer alone.
  ui.tab();
  EXPECT_NE(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
  space();
  ui.tab();
  EXPECT_NE(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
  space();
  EXPECT_EQ(services.opened, (std::vector<std::string>{banner_link(1), download_link(1)}));
  EXPECT_FALSE(receiver.try_recv().has_value());
}

TEST_F(Keyboard, ReceiverListOpensAndChoosesByKeyboard) {
  app.receivers = {{"rtl:0", "first", DeviceKind::RtlSdr},
                   {"airspy:1", "second", DeviceKind::Airspy}};
  draw = [&] { receiver_row(app, false); };
  ui.frame();
  ui.tab();
  space();  // opens the list
  ui.key(ImGuiKey_DownArrow);
  space();
  EXPECT_EQ(app.settings.device, "airspy:1");
  EXPECT_EQ(load_settings().device, "airspy:1");
  EXPECT_FALSE(app.meter.commands.has_value());
}

TEST_F(Keyboard, LocationWindowTypesSearchesAndAppliesByKeyboard) {
  open_location_dialog(app);
  draw = [&] { location_window(app); };
  ui.frame();
  // Tab into the search field and type a name with a blank: the Space key types, it
  // activates nothing; Enter leaves the field and starts the search.
  ui.tab();
  ui.type("Bad");
  ImGui::GetIO().AddInputCharacter(' ');
  space();
  ui.type("Ems");
  EXPECT_EQ(app.location_dialog->query, "Bad Ems");
  EXPECT_FALSE(app.location_dialog->searching);
  ui.key(ImGuiKey_Enter);
  // Only a finished search leaves this message.
  frames_until([&] { return !app.location_dialog->searching; });
  ASSERT_FALSE(app.location_dialog->searching);
  EXPECT_EQ(app.location_dialog->message, "Place not found \u2013 please enter coordinates.");

  app.location_dialog->lat_text = "53.55";
  app.location_dialog->lon_text = "9.99";
  ui.frame();
  ASSERT_TRUE(tab_to("###location", "Apply"));
  EXPECT_TRUE(app.location_dialog.has_value());
  space();
  EXPECT_FALSE(app.location_dialog.has_value());
  EXPECT_TRUE(app.settings.has_loc);
  EXPECT_EQ(app.settings.lat, 53.55);
  EXPECT_EQ(load_settings().lon, 9.99);
}

// Fast typing in a text field: keys and typed characters handed over within one frame
// edit in the order they were typed, though the toolkit takes a frame's characters
// before its keys.
TEST_F(Keyboard, TypingWithinOneFrameEditsInOrder) {
  using Input = std::variant<KeyEvent, TextEvent>;
  using Inputs = std::vector<Input>;
  const ImGuiIO& io = ImGui::GetIO();
  const int backspace = io.KeyMap[ImGuiKey_Backspace];
  const int left = io.KeyMap[ImGuiKey_LeftArrow];
  const int space_key = io.KeyMap[ImGuiKey_Space];
  constexpr int CTRL = 224;  // the left Ctrl key's index, as the window hands it over
  // A letter key tapped: its press, the character it types, its release. Letter keys
  // go by their character code, which no key of the toolkit uses here.
  auto letters = [](std::string_view text) {
    Inputs out;
    for (const char c : text) {
      const int k = static_cast<unsigned char>(c);
      out.insert(out.end(), {KeyEvent{k, true}, TextEvent{std::string(1, c)}, KeyEvent{k, false}});
    }
    return out;
  };
  auto tap = [](int k, int times = 1) {
    Inputs out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), {KeyEvent{k, true}, KeyEvent{k, false}});
    return out;
  };
  auto join = [](std::initializer_list<Inputs> parts) {
    Inputs out;
    for (const Inputs& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const struct {
    const char* what;
    Inputs inputs;
    const char* field;
  } cases[] = {
      {"Backspace between letters", join({letters("ab"), tap(backspace), letters("c")}), "ac"},
      {"Backspace twice", join({letters("abc"), tap(backspace, 2), letters("x")}), "ax"},
      {"Left arrow, then a letter", join({letters("ab"), tap(left), letters("c")}), "acb"},
      {"the next letter pressed before Backspace is let go",
       join({letters("ab"),
             {KeyEvent{backspace, true}, KeyEvent{'c', true}, TextEvent{"c"},
              KeyEvent{backspace, false}, KeyEvent{'c', false}}}),
       "ac"},
      {"text without key events (an input method)",
       {TextEvent{"ab"}, KeyEvent{backspace, true}, KeyEvent{backspace, false}, TextEvent{"c"}},
       "ac"},
      {"Ctrl pressed right after text",
       {TextEvent{"ab cd"}, KeyEvent{CTRL, true, false, true}, KeyEvent{left, true, false, true},
        KeyEvent{left, false, false, true}, KeyEvent{CTRL, false}, TextEvent{"x"}},
       "ab xcd"},
      {"Space types a blank",
       join({letters("bad"),
             {KeyEvent{space_key, true}, TextEvent{" "}, KeyEvent{space_key, false}},
             letters("ems")}),
       "bad ems"},
  };
  draw = [&] { location_window(app); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open_location_dialog(app);
    ui.frame();
    ASSERT_TRUE(tab_to("###location", "##query"));
    for (const Input& input : c.inputs)
      std::visit([&](const auto& e) { ui.queue().push(e); }, input);
    ui.drain();
    EXPECT_EQ(app.location_dialog->query, c.field);
    app.location_dialog.reset();
    ui.frame();
  }
}

// Text typed before and after the focus moves to another field, all within one frame:
// each text lands in the field that had the focus when it was typed.
TEST_F(Keyboard, TextAroundAFocusMoveWithinOneFrameKeepsItsField) {
  std::string fields[2];
  ImVec2 centres[2];
  draw = [&] {
    for (int i = 0; i < 2; ++i) {
      ImGui::PushID(i);
      text_field("##field", "", fields[i]);
      ImGui::PopID();
      const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
      centres[i] = ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2);
    }
  };
  ui.frame();
  const int tab = ImGui::GetIO().KeyMap[ImGuiKey_Tab];
  auto press = [&](int field, bool down) {
    return ButtonEvent{0, down, centres[field].x, centres[field].y};
  };
  using Input = std::variant<KeyEvent, ButtonEvent, TextEvent>;
  // "c" is typed after the move begins and before it ends.
  const struct {
    const char* what;
    int from;
    std::vector<Input> inputs;
  } cases[] = {
      {"a click into the field drawn after",
       0,
       {TextEvent{"ab"}, press(1, true), TextEvent{"c"}, press(1, false)}},
      {"a click into the field drawn before",
       1,
       {TextEvent{"ab"}, press(0, true), TextEvent{"c"}, press(0, false)}},
      {"Tab", 0, {TextEvent{"ab"}, KeyEvent{tab, true}, TextEvent{"c"}, KeyEvent{tab, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fields[0].clear();
    fields[1].clear();
    ui.click(centres[c.from].x, centres[c.from].y);
    for (const Input& input : c.inputs)
      std::visit([&](const auto& e) { ui.queue().push(e); }, input);
    ui.drain();
    EXPECT_EQ(fields[c.from], "ab");
    EXPECT_EQ(fields[1 - c.from], "c");
  }
}

class KeyboardMap : public Keyboard {
 protected:
  KeyboardMap() {
    app.settings.has_loc = true;
    app.settings.lat = 53.55;
    app.settings.lon = 9.99;
    app.settings.zoom = 17;
    app.map_center = {53.55, 9.99};
    draw = [&] { map_view(app, 400, 300); };
    ui.pointer(700, 500);  // the pointer rests outside the map
  }
};

TEST_F(KeyboardMap, PlusZoomsInOneLevel) {
  ui.tab(2);  // the map, "+"
  space();
  EXPECT_EQ(app.settings.zoom, 18);
  EXPECT_EQ(app.zoom_accum, 0.0f);
  ui.tab();  // "−"
  space();
  space();
  EXPECT_EQ(app.settings.zoom, 16);
}

// Space tapped three times, and the pointer button clicked twice, before the next frame:
// "−" zooms out once for each.
TEST_F(KeyboardMap, EveryPressOnMinusWithinOneFrameZoomsOut) {
  ui.tab(3);  // the map, "+", "−"
  ui.taps(ImGuiKey_Space, 3);
  EXPECT_EQ(app.settings.zoom, 14);

  ui.pointer(377, 57);  // on "−"
  for (int i = 0; i < 2; ++i) {
    ui.queue().push(ButtonEvent{0, true, 377, 57});
    ui.queue().push(ButtonEvent{0, false, 377, 57});
  }
  ui.drain();
  EXPECT_EQ(app.settings.zoom, 12);
  // A click at "+" queued behind them lands on "+", wherever the pointer is by then.
  ui.queue().push(ButtonEvent{0, true, 377, 23});
  ui.queue().push(ButtonEvent{0, false, 377, 23});
  ImGui::GetIO().MousePos = ImVec2(700, 500);
  ui.drain();
  EXPECT_EQ(app.settings.zoom, 13);
}

// Space holds the focused map while the pointer drags elsewhere: the map does not move.
TEST_F(KeyboardMap, SpaceHeldIsNoPointerDrag) {
  ui.tab();
  ui.hold(ImGuiKey_Space, true);
  ui.frame();
  ui.pointer(700, 500, true);
  ui.pointer(760, 540, true);
  ui.pointer(800, 560, true);
  ui.hold(ImGuiKey_Space, false);
  ui.pointer(800, 560);
  EXPECT_EQ(app.map_center, (LatLon{53.55, 9.99}));
}

TEST_F(KeyboardMap, ContextMenuEntryByKeyboard) {
  ui.pointer(100, 100);
  ui.pointer(100, 100, false, true);
  ui.pointer(100, 100);
  ASSERT_TRUE(app.map_click.has_value());
  ui.tab();
  space();
  EXPECT_EQ(app.settings.lat, app.map_click->lat);
  EXPECT_EQ(app.settings.lon, app.map_click->lon);
  EXPECT_EQ(load_settings().lat, app.map_click->lat);
  // The reverse lookup it started can only fail here; it ends before the test does. Its
  // answer is taken once and kept.
  std::optional<GeocodeResult> name;
  frames_until([&] {
    if (!name) name = app.reverse_slot->take();
    return name.has_value();
  });
  EXPECT_TRUE(name.has_value()) << app.reverse_slot->describe();
}

}  // namespace
}  // namespace tarnvik
