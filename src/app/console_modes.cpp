#include "app/console_modes.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/number_text.hpp"
#include "devices/driver_open.hpp"
#include "platform/standard_streams.hpp"

namespace tarnvik {

using platform::write_line;

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds SELFTEST_TIME = 4s;
// Longer than any open takes before it is given up, the SDRplay service probe included.
constexpr std::chrono::milliseconds SELFTEST_OPENING_LIMIT = SELFTEST_TIME + 2 * DEVICE_OPEN_LIMIT;

}  // namespace

void run_list(const DeviceLister& list, std::FILE* out) {
  for (const DeviceEntry& e : list()) {
    write_line(out, fmt::format("{}  {}  [{}]", e.kind, e.label, e.id));
  }
}

std::string selftest_reading(const Measurement& m) {
  // Round first: fmt would round halves to even (600.5 Hz to +600).
  return fmt::format("SNR {:5.2f} dB  offset {:+6.0f} Hz  ({} spectrum points)",
                     round_half_away(m.snr_db, 2), round_half_away(m.offset_hz), m.spectrum.size());
}

void run_selftest(double mhz, const DeviceLister& list, std::FILE* out) {
  const SelftestClock steady{[] { return std::chrono::steady_clock::now(); },
                             [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
  const MeterStarter spawn = [](const std::shared_ptr<MeterShared>& shared, MeterStart start) {
    return spawn_meter(shared, std::move(start), nullptr);
  };
  run_selftest(mhz, list, out, steady, spawn);
}

void run_selftest(double mhz, const DeviceLister& list, std::FILE* out, const SelftestClock& clock,
                  const MeterStarter& start) {
  using namespace std::chrono_literals;
  const auto entries = list();
  if (entries.empty()) {
    write_line(out, "no receiver found");
    return;
  }
  const DeviceEntry& first = entries.front();
  write_line(out, fmt::format("{} \u2013 {} MHz", first.label, mhz));

  auto shared = std::make_shared<MeterShared>();
  std::optional<CommandSender> commands =
      start(shared, MeterStart{first.kind, first.id, std::nullopt, mhz * 1'000'000.0, false});

  const auto t0 = clock.now();
  bool announced = false;
  bool opening = true;
  // An open still under way after the four seconds is waited for, so that a receiver that
  // fails to open always gets its line; each open is bounded, and so is this wait.
  for (;;) {
    const auto elapsed = clock.now() - t0;
    if (elapsed >= SELFTEST_TIME && !opening) break;
    if (elapsed >= SELFTEST_OPENING_LIMIT) {
      write_line(out,
                 fmt::format("{}: still opening after {:.0f} s \u2013 the receiver does not answer",
                             first.label, std::chrono::duration<double>(elapsed).count()));
      stop_meter(commands);
      return;
    }
    clock.sleep(250ms);
    const MeterStatus status = meter_status(*shared);
    opening = status.is_opening();
    if (const auto* failed = status.failed()) {
      write_line(out, failed->text);
      return;  // the sending end goes with `commands`
    }
    if (const auto* running = status.running(); running && !announced) {
      announced = true;
      const auto i = running->gain_index;
      const std::string gain = i >= 0 && static_cast<std::size_t>(i) < running->gains.size()
                                   ? running->gains[static_cast<std::size_t>(i)]
                                   : std::string();
      write_line(out, fmt::format("open: {}, gain {}", running->device_name, gain));
    }
    // Read the newest measurement without taking it: a poll that finds nothing newer
    // repeats the previous values.
    std::optional<std::string> line;
    {
      std::lock_guard<std::mutex> guard(shared->latest_lock);
      if (shared->latest) {
        line = selftest_reading(*shared->latest);
      }
    }
    if (line) write_line(out, *line);
  }
  stop_meter(commands);
  clock.sleep(400ms);
  write_line(out, "done");
}

}  // namespace tarnvik
