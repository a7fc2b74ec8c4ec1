/*
 * Carries the application's state across frames. MeterApp::create builds it from saved settings
 * and start options, update runs every frame, and on_exit stops the meter and saves. Background
 * work reports through shared slots: a receiver list under a mutex, the meter's latest measurement
 * tagged with a tuning number, and a reverse lookup checked against the current coordinates.
 * update drains each of them before laying out the panels and the location window. In screenshot
 * mode the app repaints continuously, then captures the window once, writes the image and closes.
 */
#include "app/meter_app.hpp"

#include <stb_image_write.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <thread>

#include "app/embedded_assets.hpp"
#include "app/panels.hpp"
#include "devices/device_list.hpp"
#include "engine/meter_thread.hpp"
#include "platform/regular_file.hpp"
#include "sat/channel_groups.hpp"
#include "sat/look_angles.hpp"
#include "tiles/tile_lookup.hpp"

namespace tarnvik {

namespace {

std::optional<TextureId> load_logo(UiServices& ui) {
  const auto logo = decode_embedded_png(embedded_logo_png());
  if (!logo) return std::nullopt;
  // No logo texture is created when decoding fails.
  return ui.textures().create("quorvell-logo", logo->width, logo->height, logo->pixels);
}

double group_hz(std::uint64_t channel) {
  // A channel past the table uses the last group.
  return CHANNEL_GROUPS[std::min<std::uint64_t>(channel, CHANNEL_GROUPS.size() - 1)].mhz *
         1'000'000.0;
}

}  // namespace

std::unique_ptr<MeterApp> MeterApp::create(UiServices& ui, StartOptions options) {
  auto app = std::make_unique<MeterApp>();
  app->ui = &ui;
  Settings& s = app->settings;
  s = load_settings();
  // Start options override the saved settings. A given location also picks its recommended group,
  // but an explicit channel below still wins.
  if (options.lang) s.lang = static_cast<std::uint8_t>(*options.lang);
  if (options.loc) {
    s.lat = options.loc->lat;
    s.lon = options.loc->lon;
    s.place = options.loc->place;
    s.has_loc = true;
    s.channel = recommended_group(s.lat, s.lon);
  }
  if (options.channel) s.channel = *options.channel;
  // Channel capped at 2; zoom clamped to the map's range of 3 to 19.
  s.channel = std::min<std::uint64_t>(s.channel, 2);
  s.zoom = std::clamp<std::uint8_t>(s.zoom, 3, 19);
  UI_LANGUAGE.store(s.lang, std::memory_order_relaxed);

  app->logo = load_logo(ui);
  app->meter.shared = std::make_shared<MeterShared>();
  app->audio = start_tone(app->meter.shared);
  if (options.screenshot) {
    app->screenshot = options.screenshot;
    app->started = std::chrono::steady_clock::now();
  }
  // Set whenever a language, location or screenshot option is given.
  app->no_save =
      options.lang.has_value() || options.loc.has_value() || options.screenshot.has_value();
  app->demo = options.demo;
  app->map_center = {s.lat, s.lon};

  // Without a stored location the location window opens at once.
  if (!s.has_loc) open_location_dialog(*app);
  if (app->demo) {
    start_meter(*app);
  } else {
    start_receiver_search(*app);
  }
  return app;
}

void MeterApp::update() {
  UI_LANGUAGE.store(settings.lang, std::memory_order_relaxed);

  {
    std::optional<std::vector<DeviceEntry>> found;
    {
      std::lock_guard<std::mutex> guard(receiver_slot->lock);
      // Exchanging leaves nullopt behind, so each delivered list is taken only once, and it is
      // used outside the lock.
      found = std::exchange(receiver_slot->list, std::nullopt);
    }
    if (found) {
      receivers = std::move(*found);
      searching = false;
    }
  }

  // A block taken before the latest Start or channel change belongs to another carrier.
  if (auto m = meter.shared->take_latest(); m && m->tuning == meter.tuning) {
    // The peak keeps the highest SNR of the current tuning and ignores NaN.
    if (!std::isnan(m->snr_db)) peak_db = std::max(peak_db, m->snr_db);
    measurement = std::move(*m);
  }

  if (auto r = reverse_slot->take()) {
    if (r->has_value()) {
      const PlaceFound* found = &r->value();
      // A lookup answer counts only while the settings still hold the coordinates it was asked
      // for. After a newer pick the old name is dropped.
      if (std::fabs(found->lat - settings.lat) < 1e-9 &&
          std::fabs(found->lon - settings.lon) < 1e-9) {
        settings.place = found->name;
        save();
      }
    }
  }

  const MeterStatus status = meter_status(*meter.shared);
  // Without a running meter the shown SNR reads zero.
  if (!status.is_running()) measurement.snr_db = 0.0f;
  if (audio.enabled) {
    audio.enabled->store(status.is_running() && settings.tone, std::memory_order_relaxed);
  }

  take_fetched_tiles(tiles, ui->textures());

  layout_responsive(*this, status);
  // Called after the main layout, each frame, and it does nothing while no dialog is open.
  location_window(*this);

  if (screenshot) {
    ui->request_repaint_after(std::chrono::milliseconds(0));
    const auto since = std::chrono::steady_clock::now() - started;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
    const float elapsed =
        static_cast<float>(secs.count()) + static_cast<float>(nanos.count()) / 1e9f;
    // Fires once, after more than six seconds.
    if (!screenshot_sent && elapsed > 6.0f) {
      screenshot_sent = true;
      // The services pointer and path are copied into the callback, which runs later.
      UiServices* services = ui;
      ui->request_screenshot([path = *screenshot, services](const CapturedImage& image) {
        (void)write_screenshot(path, image);
        services->close_window();
      });
    }
  }
}

void MeterApp::on_exit() {
  if (meter.commands) {
    (void)meter.commands->send(MeterCommand{MeterCommand::Stop{}});
    meter.commands.reset();
  }
  save();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

void open_location_dialog(MeterApp& app) {
  LocationDialog d;
  if (app.settings.has_loc) {
    // The fields stay empty without a location. The place is copied in either case.
    d.lat_text = fmt::format("{:.4f}", app.settings.lat);
    d.lon_text = fmt::format("{:.4f}", app.settings.lon);
  }
  d.place = app.settings.place;
  app.location_dialog = std::move(d);
}

void start_receiver_search(MeterApp& app) {
  // No new search while one runs or while the meter is opening or running.
  if (app.searching) return;
  const MeterStatus status = meter_status(*app.meter.shared);
  if (status.is_opening() || status.is_running()) return;
  app.searching = true;
  auto slot = app.receiver_slot;
  auto repaint = app.ui->repaint_request();
  try {
    // Ends however the drivers behave: a family that does not answer is left out.
    std::thread([slot, repaint, drivers = app.receiver_drivers] {
      auto list = list_devices(drivers);
      {
        std::lock_guard<std::mutex> guard(slot->lock);
        // Written under the same lock that update takes before it reads the list.
        slot->list = std::move(list);
      }
      repaint();
    }).detach();
  } catch (const std::system_error&) {
    // No thread: end the search at once with the list unchanged, so the button works again.
    app.searching = false;
  }
}

const DeviceEntry* chosen_receiver(const MeterApp& app) {
  if (app.receivers.empty()) return nullptr;
  for (const auto& e : app.receivers) {
    // The receiver stored in settings, or the first one listed when it is absent.
    if (e.id == app.settings.device) return &e;
  }
  return &app.receivers.front();
}

void start_meter(MeterApp& app) {
  MeterStart start;
  // The demo runs without a device, so no id, kind or saved gain is set.
  if (!app.demo) {
    const DeviceEntry* entry = chosen_receiver(app);
    if (entry == nullptr) return;
    start.device_id = entry->id;
    start.kind = entry->kind;
    // Gains are saved per receiver kind, under the key gain_key gives.
    if (auto it = app.settings.gains.find(std::string(gain_key(entry->kind)));
        it != app.settings.gains.end()) {
      start.saved_gain = it->second;
    }
  }
  app.peak_db = 0.0f;
  start.freq_hz = group_hz(app.settings.channel);
  start.bias = app.settings.bias;
  // A refused Start leaves the running run's measurements on show.
  const MeterStatus status = meter_status(*app.meter.shared);
  if (status.is_opening() || status.is_running()) return;
  // Reached only once the running check passes, so a refused Start keeps the tuning number and the
  // measurement.
  start.tuning = begin_tuning(app);
  // spawn_meter sets Opening, empties latest and starts the thread; a thread that
  // cannot be created leaves Failed with a text instead of a stuck Opening.
  app.meter.gain_sent.reset();
  // The sender is kept only when spawn_meter returns one.
  if (auto sender = spawn_meter(app.meter.shared, std::move(start), app.ui->repaint_request())) {
    app.meter.commands = std::move(sender);
  } else {
    app.meter.commands.reset();
  }
}

void select_recommended_group(MeterApp& app) {
  const std::size_t g = recommended_group(app.settings.lat, app.settings.lon);
  // When the group already matches there is no retune and no save.
  if (g == app.settings.channel) return;
  change_channel(app, g);
}

std::uint64_t begin_tuning(MeterApp& app) {
  app.peak_db = 0.0f;
  app.measurement = Measurement{};
  // Pre-increment: the first tuning returns 1.
  return ++app.meter.tuning;
}

void change_channel(MeterApp& app, std::size_t group) {
  app.settings.channel = group;
  const std::uint64_t tuning = begin_tuning(app);
  if (app.meter.commands) {
    (void)app.meter.commands->send(MeterCommand{MeterCommand::Retune{group_hz(group), tuning}});
  }
  app.save();
}

bool write_screenshot(const std::string& path, const CapturedImage& image) {
  if (image.width <= 0 || image.height <= 0) return false;
  std::vector<std::uint8_t> rgba = image.rgba;
  // Alpha forced opaque in the copy.
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  std::string ext;
  // An extension counts only if no slash follows the dot. "a/b.PNG" gives "png"; "shots.v2/out"
  // gives none.
  if (auto dot = path.find_last_of('.');
      dot != std::string::npos && path.find_first_of("/\\", dot) == std::string::npos) {
    ext = path.substr(dot + 1);
  }
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const int w = image.width, h = image.height;
  // Encoded in memory, then written only into a regular file: a pipe at the path would hold
  // the window open for ever.
  std::string encoded;
  auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
  };
  bool ok = false;
  if (ext == "png") {
    // Row stride is width × 4; JPEG is written at quality 75.
    ok = stbi_write_png_to_func(append, &encoded, w, h, 4, rgba.data(), w * 4) != 0;
  } else if (ext == "jpg" || ext == "jpeg") {
    ok = stbi_write_jpg_to_func(append, &encoded, w, h, 4, rgba.data(), 75) != 0;
  } else if (ext == "bmp") {
    ok = stbi_write_bmp_to_func(append, &encoded, w, h, 4, rgba.data()) != 0;
  }
  // An unknown extension or a failed encode returns false and writes nothing.
  return ok && platform::write_regular_file(path, encoded);
}

}  // namespace tarnvik
