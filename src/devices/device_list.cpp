#include "devices/device_list.hpp"

#include <fmt/format.h>

#include <atomic>
#include <exception>
#include <iterator>
#include <optional>

#include "devices/bounded_call.hpp"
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

// How one family's search ended, decided once by whichever side comes first: the search
// returning or the list giving it up.
enum SearchEnd : int { PENDING, RETURNED, GIVEN_UP };

// What a family's search hands back to the list.
struct FamilyFound {
  std::vector<DeviceEntry> entries;
  std::optional<std::string> failure;
};

// True (with its line) while an earlier search of the family is still inside its driver.
bool still_in_driver(const ReceiverDrivers& drivers, DeviceKind kind, std::string_view family) {
  if (!drivers.searches->in_driver[static_cast<std::size_t>(kind)].load()) return false;
  platform::diagnostic("ERROR {}: receiver search still inside the driver \u2013 none listed",
                       family);
  return true;
}

// Runs one family's search within RECEIVER_SEARCH_LIMIT and appends what it found. A family
// whose search fails (out of memory after a driver reported absurd counts or sizes) or does
// not return in time adds nothing and says so; the list goes on. The search runs on a
// thread of its own and must capture what it uses by value: should it never return, it
// outlives this list.
void search_family(std::vector<DeviceEntry>& entries, const ReceiverDrivers& drivers,
                   DeviceKind kind, std::string_view family,
                   std::function<std::vector<DeviceEntry>()> search) {
  if (still_in_driver(drivers, kind, family)) return;
  const auto index = static_cast<std::size_t>(kind);
  auto found = std::make_shared<FamilyFound>();
  auto end = std::make_shared<std::atomic<int>>(PENDING);
  const bool in_time = bounded_call(
      [search = std::move(search), found, end, searches = drivers.searches, index] {
        try {
          found->entries = search();
        } catch (const std::exception& e) {
          found->failure = e.what();
        }
        if (end->exchange(RETURNED) == GIVEN_UP) searches->in_driver[index].store(false);
      },
      RECEIVER_SEARCH_LIMIT);
  if (!in_time) {
    // Raised before it is marked, so that a search returning just now never leaves it up.
    auto& in_driver = drivers.searches->in_driver[index];
    in_driver.store(true);
    if (end->exchange(GIVEN_UP) == RETURNED) in_driver.store(false);
    platform::diagnostic(
        "ERROR {}: receiver search did not return within {:.1f} s \u2013 none listed", family,
        std::chrono::duration<double>(RECEIVER_SEARCH_LIMIT).count());
    return;
  }
  if (found->failure) {
    platform::diagnostic("ERROR {}: receiver search failed ({}) \u2013 none listed", family,
                         *found->failure);
    return;
  }
  entries.insert(entries.end(), std::make_move_iterator(found->entries.begin()),
                 std::make_move_iterator(found->entries.end()));
}

std::vector<DeviceEntry> airspy_entries(const AirspyLoader& load) {
  std::vector<DeviceEntry> entries;
  unsigned number = 0;  // Airspys are numbered among themselves
  for (const auto serial : list_airspy_serials(load)) {
    entries.push_back({fmt::format("{:016X}", serial),
                       fmt::format("#{} Airspy \u00B7 SN {:016X}", ++number, serial),
                       DeviceKind::Airspy});
  }
  return entries;
}

std::vector<DeviceEntry> sdrplay_entries(const SdrplayApi& api) {
  std::vector<DeviceEntry> entries;
  for (const auto& record : list_sdrplay(api)) {
    const auto serial = sdrplay_serial(record);
    if (record.hwVer == RSPDUO_HARDWARE_VERSION) {
      append_sdrplay(entries, serial, "RSPduo \u00B7 Tuner 1", serial);
      append_sdrplay(entries, serial + ":T2", "RSPduo \u00B7 Tuner 2", serial);
    } else {
      append_sdrplay(entries, serial, sdrplay_list_model(record.hwVer), serial);
    }
  }
  return entries;
}

// The service check bounds itself (its probe child has a limit of its own) and has already
// said what went wrong; the list then just ends without RSPs.
bool sdrplay_service_answers(const ReceiverDrivers& drivers) {
  try {
    return drivers.sdrplay_service().has_value();
  } catch (const std::exception& e) {
    platform::diagnostic("ERROR SDRplay: receiver search failed ({}) \u2013 none listed", e.what());
    return false;
  }
}

}  // namespace

std::string_view sdrplay_list_model(std::uint8_t hardware_version) {
  const auto index = static_cast<std::uint8_t>(hardware_version + 1);
  return index < SDRPLAY_LIST_MODELS.size() ? SDRPLAY_LIST_MODELS[index] : "RSP";
}

ReceiverDrivers process_receiver_drivers() {
  // The process's drivers are loaded once: a search hung in one is hung for every list.
  static const auto searches = std::make_shared<FamilySearches>();
  return {
      process_rtlsdr_loader(),
      process_airspy_loader(),
      [] { return check_sdrplay_service(); },
      [] { return load_sdrplay_api(); },
      searches,
  };
}

std::vector<DeviceEntry> list_devices(const ReceiverDrivers& drivers) {
  std::vector<DeviceEntry> entries;
  search_family(entries, drivers, DeviceKind::RtlSdr, "RTL-SDR",
                [load = drivers.rtlsdr] { return list_rtlsdr(load); });
  search_family(entries, drivers, DeviceKind::Airspy, "Airspy",
                [load = drivers.airspy] { return airspy_entries(load); });
  if (!still_in_driver(drivers, DeviceKind::SdrPlay, "SDRplay") &&
      sdrplay_service_answers(drivers)) {
    search_family(entries, drivers, DeviceKind::SdrPlay, "SDRplay",
                  [api = drivers.sdrplay_api]() -> std::vector<DeviceEntry> {
                    const auto loaded = api();
                    if (!loaded) return {};
                    return sdrplay_entries(**loaded);
                  });
  }
  return entries;
}

std::vector<DeviceEntry> list_devices() {
  return list_devices(process_receiver_drivers());
}

}  // namespace tarnvik
