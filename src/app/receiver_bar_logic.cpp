#include "app/receiver_bar_logic.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/language.hpp"
#include "devices/device_kind.hpp"
#include "engine/meter_thread.hpp"

namespace tarnvik {

std::string receiver_selected_text(const MeterApp& app) {
  if (const DeviceEntry* entry = chosen_receiver(app)) return entry->label;
  if (app.searching) {
    return std::string(
        tr("Suche Empfänger …", "Searching receivers …", "Recherche des récepteurs …"));
  }
  return std::string(tr("Kein Empfänger gefunden", "No receiver found", "Aucun récepteur trouvé"));
}

std::string_view start_stop_label(bool busy) {
  return busy ? tr("■ Stopp", "■ Stop", "■ Arrêt") : tr("▶ Start", "▶ Start", "▶ Démarrer");
}

bool start_stop_enabled(const MeterApp& app, bool busy) {
  return busy || app.demo || !app.receivers.empty();
}

void choose_receiver(MeterApp& app, std::string id) {
  app.settings.device = std::move(id);
  app.save();
}

void press_stop(MeterApp& app) {
  stop_meter(app.meter.commands);
  // The thread may take a while to let go of the receiver, or hang in it: the window
  // does not wait for it.
  if (app.meter.shared) leave_run(*app.meter.shared);
}

void set_tone(MeterApp& app, bool on) {
  app.settings.tone = on;
  app.save();
}

void set_bias(MeterApp& app, bool on) {
  app.settings.bias = on;
  if (app.meter.commands) (void)app.meter.commands->send(MeterCommand{MeterCommand::SetBias{on}});
  app.save();
}

bool gain_row_shown(const MeterStatus& status) {
  const MeterStatus::Running* running = status.running();
  return running != nullptr && running->gains.size() >= 2;
}

std::string gain_value_text(const MeterStatus::Running& running) {
  if (running.gain_index < 0 ||
      static_cast<std::size_t>(running.gain_index) >= running.gains.size()) {
    return {};
  }
  return running.gains[static_cast<std::size_t>(running.gain_index)];
}

std::int32_t clamp_gain_index(std::int32_t index, std::size_t count) {
  if (count == 0) return 0;
  const std::size_t top =
      std::min<std::size_t>(count - 1, std::numeric_limits<std::int32_t>::max());
  return std::clamp(index, std::int32_t{0}, static_cast<std::int32_t>(top));
}

void change_gain(MeterApp& app, std::int32_t index) {
  // The slider springs back to the running index until the measuring thread has applied a
  // change, so a held pointer reports the same new index on every frame: only a new one
  // is sent and saved.
  if (app.meter.gain_sent == index) return;
  app.meter.gain_sent = index;
  if (app.meter.commands) {
    (void)app.meter.commands->send(MeterCommand{MeterCommand::SetGain{index}});
  }
  const DeviceEntry* entry = chosen_receiver(app);
  if (entry == nullptr) return;
  app.settings.gains[std::string(gain_key(entry->kind))] = index;
  app.save();
}

}  // namespace tarnvik
