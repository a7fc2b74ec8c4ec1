/*
 * Lists the serials of attached Airspys, either from a libairspy table already in hand or from one
 * fetched through a loader, which by default is the process's own.
 */
#include "devices/airspy/airspy_list.hpp"

#include <algorithm>
#include <array>

namespace tarnvik {

AirspyLoader process_airspy_loader() {
  return [] { return load_airspy(); };
}

std::vector<std::uint64_t> list_airspy_serials(const AirspyLib& lib) {
  std::array<std::uint64_t, AIRSPY_MAX_DEVICES> serials{};
  const int found = lib.airspy_list_devices(serials.data(), AIRSPY_MAX_DEVICES);
  // Zero or a negative result gives an empty list, so a failed search looks the same as none
  // attached.
  if (found < 1) return {};
  // libairspy reports how many are attached, which may exceed what fits in the array.
  const auto count = std::min(found, AIRSPY_MAX_DEVICES);
  return {serials.begin(), serials.begin() + count};
}

std::vector<std::uint64_t> list_airspy_serials(const AirspyLoader& load) {
  auto lib = load();
  if (!lib) return {};
  return list_airspy_serials(**lib);
}

std::vector<std::uint64_t> list_airspy_serials() {
  return list_airspy_serials(process_airspy_loader());
}

}  // namespace tarnvik
