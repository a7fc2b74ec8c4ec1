#pragma once

#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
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
// are only held for a copy or a replacement; latest_lock is taken inside status_lock when
// a measurement must not outlive its run, never the other way round.
struct MeterShared {
  std::mutex status_lock;
  MeterStatus status;         // guarded by status_lock
  std::uint64_t run = 0;      // guarded by status_lock; the current run, counted from 1
  std::uint32_t threads = 0;  // guarded by status_lock; measuring threads not yet ended
  std::condition_variable thread_ended;

  std::mutex latest_lock;
  std::optional<Measurement> latest;  // guarded by latest_lock; newest untaken measurement

  // Bits of the float level (snr_db of the newest measurement); read lock-free by the
  // audio callback.
  std::atomic<std::uint32_t> level{0};

  // Dropped when it comes from the thread of a run that is no longer the current one.
  void set_status(MeterStatus s);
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
// waiting), then the measurement itself, replacing one nobody took, then notify. Nothing
// from the thread of a run that is no longer the current one.
void publish_measurement(MeterShared& shared, Measurement m, const Notify& notify);

// A copy of the current status.
MeterStatus meter_status(MeterShared& shared);

// Begins a new run in Opening, with a new measuring thread counted; returns its number.
std::uint64_t begin_run(MeterShared& shared);

// Binds the calling thread to a run: its status and measurements count only while that
// run is the current one. Done first on every measuring thread.
void bind_thread_to_run(std::uint64_t run);

// Waits until the measuring threads of earlier runs have ended (they may still hold the
// receiver) or `limit` has passed.
void wait_for_earlier_threads(MeterShared& shared, std::chrono::milliseconds limit);

// Ends a measuring thread of the current run (or one that never started): the run ends in
// `final` (Idle or Failed) with level 0; the run was already left when it is not current.
// The thread no longer counts either way.
void finish_thread(MeterShared& shared, MeterStatus final);

// The user stopped: a run that is opening or running is left at once (Idle, level 0,
// no measurement waiting), whatever its thread is still doing with the receiver.
void leave_run(MeterShared& shared);

}  // namespace tarnvik
