#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "engine/measurement.hpp"
#include "engine/meter_status.hpp"

namespace tarnvik {

// The change callback of a measuring run: a repaint request in the window, nothing
// in the console. Called on the measuring thread.
using Notify = std::function<void()>;

// What the measuring thread shares with the application and the tone. The two locks
// are only held for a copy or a replacement and never together.
struct MeterShared {
  std::mutex status_lock;
  MeterStatus status;  // guarded by status_lock

  std::mutex latest_lock;
  std::optional<Measurement> latest;  // guarded by latest_lock; newest untaken measurement

  // Bits of the float level (snr_db of the newest measurement); read lock-free by the
  // audio callback.
  std::atomic<std::uint32_t> level{0};

  void set_status(MeterStatus s) {
    std::lock_guard<std::mutex> guard(status_lock);
    status = std::move(s);
  }
  float get_level() const { return std::bit_cast<float>(level.load(std::memory_order_relaxed)); }
  void set_level(float db) {
    level.store(std::bit_cast<std::uint32_t>(db), std::memory_order_relaxed);
  }

  // Takes the newest measurement, leaving none behind.
  std::optional<Measurement> take_latest() {
    std::lock_guard<std::mutex> guard(latest_lock);
    return std::exchange(latest, std::nullopt);
  }
};

// Hands one measurement to the consumers: level first (the tone reads it without
// waiting), then the measurement itself, replacing one nobody took, then notify.
void publish_measurement(MeterShared& shared, Measurement m, const Notify& notify);

// A copy of the current status.
MeterStatus meter_status(MeterShared& shared);

}  // namespace tarnvik
