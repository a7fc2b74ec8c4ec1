#include "devices/device_list.hpp"

#include <fmt/format.h>

#include <exception>
#include <iterator>

#include "devices/sdrplay/sdrplay_probe.hpp"
#include "platform/diagnostic.hpp"

namespace tarnvik {

namespace {

// The RSPduo's hardware version: two tuners, listed as two receivers.
constexpr std::uint8_t RSPDUO_HARDWARE_VERSION = 3;

void append_sdrplay(std::vector<DeviceEntry>& entries, const std::string& id,
                    std::string_view model, const std::string& serial) {
  entries.push_back(
      {id, fmt::format("SDRplay {} \u00B7 SN {}", model, serial), DeviceKind::SdrPlay});
}

// A family whose search fails (out of memory after a driver reported absurd counts or
// sizes) adds nothing and says so; the list goes on.
template <typename Search>
void search_family(std::vector<DeviceEntry>& entries, std::string_view family, Search search) {
  const std::size_t before = entries.size();
  try {
    search(entries);
  } catch (const std::exception& e) {
    entries.resize(before);
    platform::diagnostic("ERROR {}: receiver search failed ({}) \u2013 none listed", family,
                         e.what());
  }
}

void append_airspys(std::vector<DeviceEntry>& entries, const AirspyLoader& load) {
  unsigned number = 0;  // Airspys are numbered among themselves
  for (const auto serial : list_airspy_serials(load)) {
    entries.push_back({fmt::format("{:016X}", serial),
                       fmt::format("#{} Airspy \u00B7 SN {:016X}", ++number, serial),
                       DeviceKind::Airspy});
  }
}

void append_sdrplays(std::vector<DeviceEntry>& entries, const ReceiverDrivers& drivers) {
  // The probe has already said what went wrong; the list just ends without RSPs.
  if (!drivers.sdrplay_service()) return;
  const auto api = drivers.sdrplay_api();
  if (!api) return;
  for (const auto& record : list_sdrplay(**api)) {
    const auto serial = sdrplay_serial(record);
    if (record.hwVer == RSPDUO_HARDWARE_VERSION) {
      append_sdrplay(entries, serial, "RSPduo \u00B7 Tuner 1", serial);
      append_sdrplay(entries, serial + ":T2", "RSPduo \u00B7 Tuner 2", serial);
    } else {
      append_sdrplay(entries, serial, sdrplay_list_model(record.hwVer), serial);
    }
  }
}

}  // namespace

std::string_view sdrplay_list_model(std::uint8_t hardware_version) {
  const auto index = static_cast<std::uint8_t>(hardware_version + 1);
  return index < SDRPLAY_LIST_MODELS.size() ? SDRPLAY_LIST_MODELS[index] : "RSP";
}

ReceiverDrivers process_receiver_drivers() {
  return {
      process_rtlsdr_loader(),
      process_airspy_loader(),
      [] { return check_sdrplay_service(); },
      [] { return load_sdrplay_api(); },
  };
}

std::vector<DeviceEntry> list_devices(const ReceiverDrivers& drivers) {
  std::vector<DeviceEntry> entries;
  search_family(entries, "RTL-SDR", [&](auto& list) {
    auto found = list_rtlsdr(drivers.rtlsdr);
    list.insert(list.end(), std::make_move_iterator(found.begin()),
                std::make_move_iterator(found.end()));
  });
  search_family(entries, "Airspy", [&](auto& list) { append_airspys(list, drivers.airspy); });
  search_family(entries, "SDRplay", [&](auto& list) { append_sdrplays(list, drivers); });
  return entries;
}

std::vector<DeviceEntry> list_devices() {
  return list_devices(process_receiver_drivers());
}

}  // namespace tarnvik
