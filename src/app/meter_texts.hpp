#pragma once

#include <string>

#include "engine/meter_status.hpp"

namespace tarnvik {

// The large level value: "-2.0 dB".
std::string level_text(float snr_db);
// The held maximum: "Maximum 30.0 dB".
std::string maximum_text(float peak_db);
// The carrier offset in kHz, always signed: "Carrier offset +1.23 kHz".
std::string offset_text(float offset_hz);
// The line about an audio output that failed to start: "Audio: {error}".
std::string audio_text(const std::string& error);

// The status line under the receiver controls, in the current language.
struct StatusLine {
  std::string text;
  bool failed = false;  // shown in the error colour instead of the weak text colour
};
StatusLine status_line(const MeterStatus& status);

}  // namespace tarnvik
