#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/airspy/airspy_lib.hpp"

namespace tarnvik {

// Where a caller gets libairspy from: the process's table by default, a test's own copy
// otherwise.
using AirspyLoader = std::function<std::expected<std::shared_ptr<const AirspyLib>, std::string>()>;

// The process's own libairspy (load_airspy).
AirspyLoader process_airspy_loader();

// Most Airspys one search asks libairspy for.
inline constexpr int AIRSPY_MAX_DEVICES = 8;

// The serial numbers of the attached Airspys (at most eight), in libairspy's order; none
// when the search fails.
std::vector<std::uint64_t> list_airspy_serials(const AirspyLib& lib);

// The same through the loader; none (and no message) when libairspy cannot be loaded.
std::vector<std::uint64_t> list_airspy_serials(const AirspyLoader& load);
std::vector<std::uint64_t> list_airspy_serials();

}  // namespace tarnvik
