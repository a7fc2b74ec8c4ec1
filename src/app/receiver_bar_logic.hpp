#pragma once

// What the receiver row and the controls row show and do, kept apart from the drawing
// so it can be checked without a window.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/meter_app.hpp"
#include "engine/meter_status.hpp"

namespace tarnvik {

// The closed face of the receiver list: the chosen receiver's label, or what an empty
// list means (a search still running, or nothing found).
std::string receiver_selected_text(const MeterApp& app);

// "▶ Start" while idle, "■ Stop" while busy, in the current interface language.
std::string_view start_stop_label(bool busy);

// Stop is always possible; Start needs a demo run or a receiver to open.
bool start_stop_enabled(const MeterApp& app, bool busy);

// A click on a list entry: the receiver becomes the saved choice (also when it already
// was). Measuring is neither started nor restarted.
void choose_receiver(MeterApp& app, std::string id);

// A click on Stop: asks a measuring thread to stop, drops the sender in any case and
// leaves the run at once, so a new Start works whatever the receiver is still doing.
void press_stop(MeterApp& app);

// The tone check box changed: saved only; the tone follows the setting next frame.
void set_tone(MeterApp& app, bool on);

// The bias-T check box changed: tells a running measurement, then saves.
void set_bias(MeterApp& app, bool on);

// The gain slider is shown only while running with at least two gain steps.
bool gain_row_shown(const MeterStatus& status);

// The label at gain_index, or the empty text when the index lies outside the list.
std::string gain_value_text(const MeterStatus::Running& running);

// `index` kept inside 0..count-1 (0 for an empty list).
std::int32_t clamp_gain_index(std::int32_t index, std::size_t count);

// The slider moved to `index`: tells the measuring thread, then keeps the index for the
// chosen receiver's family and saves. With no receiver in the list nothing is kept. An
// index equal to the last one sent since Start changes nothing.
void change_gain(MeterApp& app, std::int32_t index);

}  // namespace tarnvik
