#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/settings.hpp"
#include "app/start_options.hpp"
#include "app/ui_services.hpp"
#include "devices/device_entry.hpp"
#include "devices/device_list.hpp"
#include "engine/measurement.hpp"
#include "engine/meter_command.hpp"
#include "engine/meter_shared.hpp"
#include "tiles/geocode.hpp"
#include "tiles/tile_cache.hpp"
#include "tone/tone_output.hpp"

namespace tarnvik {

// The application's side of the measuring thread.
struct MeterHandle {
  std::optional<CommandSender> commands;  // present from Start until Stop or exit
  std::shared_ptr<MeterShared> shared;    // one instance for the whole run
  std::optional<std::int32_t> gain_sent;  // the gain slider's last index since Start
  // Number of the current tuning, advanced with every Start and channel change and carried
  // to the measuring thread, which stamps it on its measurements.
  std::uint64_t tuning = 0;
};

// State of the open location window.
struct LocationDialog {
  std::string query;
  std::string lat_text;
  std::string lon_text;
  std::string place;
  std::string message;
  std::shared_ptr<GeocodeSlot> search = std::make_shared<GeocodeSlot>();
  bool searching = false;
};

// Mailbox of the receiver search thread.
struct ReceiverSlot {
  std::mutex lock;
  std::optional<std::vector<DeviceEntry>> list;
};

struct LatLon {
  double lat = 0.0;
  double lon = 0.0;
  bool operator==(const LatLon&) const = default;
};

// The whole state of the window mode.
struct MeterApp {
  Settings settings;
  bool no_save = false;
  bool demo = false;
  MeterHandle meter;
  Measurement measurement;
  float peak_db = 0.0f;
  ToneOutput audio;
  std::vector<DeviceEntry> receivers;
  std::shared_ptr<ReceiverSlot> receiver_slot = std::make_shared<ReceiverSlot>();
  bool searching = false;
  ReceiverDrivers receiver_drivers = process_receiver_drivers();  // what the search asks
  std::optional<LocationDialog> location_dialog;
  std::shared_ptr<GeocodeSlot> reverse_slot = std::make_shared<GeocodeSlot>();
  LatLon map_center;
  std::optional<LatLon> map_click;
  float zoom_accum = 0.0f;
  TileCache tiles;
  std::optional<TextureId> logo;
  std::optional<std::string> screenshot;
  std::chrono::steady_clock::time_point started;
  bool screenshot_sent = false;

  UiServices* ui = nullptr;  // the toolkit context; outlives the application

  // Builds the state: settings, command-line overrides, logo, tone, then opens the
  // location window when no location is stored and starts measuring (--demo) or a
  // receiver search.
  static std::unique_ptr<MeterApp> create(UiServices& ui, StartOptions options);

  // Once per frame.
  void update();
  // Once, when the window is about to close.
  void on_exit();

  void save() const { save_settings(settings, no_save); }
};

void open_location_dialog(MeterApp& app);
void start_receiver_search(MeterApp& app);
void start_meter(MeterApp& app);
void select_recommended_group(MeterApp& app);

// Begins a new tuning: drops the held maximum and the shown measurement; measurements of
// earlier tunings that still arrive are neither shown nor held. Returns its number.
std::uint64_t begin_tuning(MeterApp& app);

// Makes `group` the channel: a new tuning, a Retune to a running measurement (a failed send
// is ignored), and the settings saved.
void change_channel(MeterApp& app, std::size_t group);

// The entry whose id equals the saved device, else the first; none for an empty list.
const DeviceEntry* chosen_receiver(const MeterApp& app);

// Writes the captured window image to `path` as PNG, JPEG or BMP by its extension
// (letter case ignored); false for another extension, a write error, or anything at the path
// other than a regular file (a pipe or a folder is left alone).
bool write_screenshot(const std::string& path, const CapturedImage& image);

}  // namespace tarnvik
