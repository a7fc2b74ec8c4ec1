#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnvik {

// The user's persisted choices. The in-memory copy is the truth while the program
// runs; settings.json is only its last saved image. The field order is the order of
// the file's members and of the array form.
struct Settings {
  std::uint8_t lang = 0;  // a Language value; any byte is kept as it is
  bool has_loc = false;
  double lat = 0.0;  // degrees, north positive
  double lon = 0.0;  // degrees, east positive
  std::string place;
  std::uint64_t channel = 0;  // row of CHANNEL_GROUPS; limited to 0..2 by the application
  bool tone = true;
  bool bias = false;
  std::uint8_t zoom = 17;                     // map zoom; limited to 3..19 by the application
  std::string device;                         // DeviceEntry::id of the chosen receiver
  std::map<std::string, std::int32_t> gains;  // gain index per receiver family key

  // The defaults, with the language taken from the user's preferred interface
  // languages (asked afresh on every call).
  static Settings defaults();

  bool operator==(const Settings&) const = default;
};

// The language for a preferred-language name such as "de-CH": German for names
// starting with "de", French for "fr" (any case), English for everything else.
std::uint8_t language_for_name(std::string_view name);

// <roaming application-data folder>/Tarnvik/settings.json, else settings.json in this user's
// private folder in the temporary folder; empty when neither can be had (nothing is then
// read or written).
std::filesystem::path settings_path();

// Reads a settings document. Strict: any fault anywhere gives nothing, so that no
// field of a half-readable file is kept. Fields the document does not name are taken
// from `defaults`. A position off the earth (see on_earth) gives no location (has_loc false,
// lat and lon from `defaults`); a place is cut to MAX_PLACE_CHARS characters, ending in "…".
// Either way the rest of the document is kept.
std::optional<Settings> parse_settings(std::string_view bytes, const Settings& defaults);

// Far more than this program ever writes; a larger file is refused without being read.
inline constexpr std::size_t SETTINGS_MAX_BYTES = std::size_t{4} << 20;

// The settings file as read at start-up; Settings::defaults() when it is missing or
// not valid in any way. Nothing is reported. A file that was refused (not valid, or
// larger than SETTINGS_MAX_BYTES) is remembered for the next save.
Settings load_settings();

// The pretty two-space JSON text of `settings`, exactly as saved.
std::string settings_json(const Settings& settings);

// Writes `settings` to settings_path() unless `no_save` is set, creating the folder
// when needed. The file is replaced as a whole, never left half-written. Settings that
// load_settings would refuse (larger than SETTINGS_MAX_BYTES, or not reading back) are not
// written. A failure leaves the file as it was and is told in one line on standard error;
// the in-memory settings stay and the next save tries again. A file that load_settings
// refused is never written over before it is kept: the first save keeps it as
// settings.json.bad, or settings.json.bad.2, .bad.3, … where earlier ones are kept (a copy;
// a file too large to read is renamed), never replacing one, and says so in one line on
// standard error. While it cannot be kept, saves write nothing (each tries to keep it again)
// and the first says why in one line.
void save_settings(const Settings& settings, bool no_save);

}  // namespace tarnvik
