#pragma once

#include <cstdio>
#include <functional>
#include <vector>

#include "devices/device_entry.hpp"

namespace tarnvik {

using DeviceLister = std::function<std::vector<DeviceEntry>()>;

// `--list`: one line per receiver found.
void run_list(const DeviceLister& list, std::FILE* out);

// `--selftest`: four seconds of measurement on the first receiver found, printing
// the readings about four times a second.
void run_selftest(double mhz, const DeviceLister& list, std::FILE* out);

}  // namespace tarnvik
