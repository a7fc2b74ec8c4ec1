#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "devices/device_entry.hpp"
#include "engine/measurement.hpp"

namespace tarnvik {

using DeviceLister = std::function<std::vector<DeviceEntry>()>;

// `--list`: one line per receiver found.
void run_list(const DeviceLister& list, std::FILE* out);

// One reading of the self-test: level, offset in whole hertz and spectrum size.
std::string selftest_reading(const Measurement& m);

// `--selftest`: four seconds of measurement on the first receiver found, printing
// the readings about four times a second.
void run_selftest(double mhz, const DeviceLister& list, std::FILE* out);

}  // namespace tarnvik
