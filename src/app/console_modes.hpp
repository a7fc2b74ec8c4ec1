#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/device_entry.hpp"
#include "engine/measurement.hpp"
#include "engine/meter_command.hpp"
#include "engine/meter_shared.hpp"
#include "engine/meter_thread.hpp"

namespace tarnvik {

using DeviceLister = std::function<std::vector<DeviceEntry>()>;

// `--list`: one line per receiver found.
void run_list(const DeviceLister& list, std::FILE* out);

// One reading of the self-test: level, offset in whole hertz and spectrum size.
std::string selftest_reading(const Measurement& m);

// `--selftest`: four seconds of measurement on the first receiver found, printing
// the readings about four times a second.
void run_selftest(double mhz, const DeviceLister& list, std::FILE* out);

// How the self-test passes its time: the steady clock and real sleeps in the program.
struct SelftestClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Starts the measuring run the self-test watches (spawn_meter in the program).
using MeterStarter =
    std::function<std::optional<CommandSender>(const std::shared_ptr<MeterShared>&, MeterStart)>;

// The self-test with its clock and its measuring run handed in, so that a test, not the
// machine's speed, decides what the run has done by each look.
void run_selftest(double mhz, const DeviceLister& list, std::FILE* out, const SelftestClock& clock,
                  const MeterStarter& start);

}  // namespace tarnvik
