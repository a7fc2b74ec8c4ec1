#pragma once

#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "devices/device_kind.hpp"
#include "engine/measurement.hpp"
#include "engine/meter_status.hpp"

namespace tarnvik {

// The change callback of a measuring run: a repaint request in the window, nothing
// in the console. Called on the measuring thread.
using Notify = std::function<void()>;

// What the measuring thread shares with the application and the tone. The two locks
// are only held for a copy or a replacement, and never together: a measurement carries
// the run it was published for, and whoever takes it checks that run afterwards.
struct MeterShared {
  std::mutex status_lock;
  MeterStatus status;     // guarded by status_lock
  std::uint64_t run = 0;  // guarded by status_lock; the current run, counted from 1
  // Guarded by status_lock: the runs whose measuring thread has not ended yet, with the
  // receiver family each opens (none for the synthetic signal).
  std::map<std::uint64_t, std::optional<DeviceKind>> live_threads;
  std::condition_variable runs_changed;  // a thread ended or a run was left

  std::mutex latest_lock;
  std::optional<Measurement> latest;  // guarded by latest_lock; newest untaken measurement
  std::uint64_t latest_run = 0;       // guarded by latest_lock; the run it was published for

  // Bits of the float level (snr_db of the newest measurement); read lock-free by the
  // audio callback.
  std::atomic<std::uint32_t> level{0};

  // Dropped when it comes from the thread of a run that is no longer the current one.
  void set_status(MeterStatus s);
  float get_level() const { return std::bit_cast<float>(level.load(std::memory_order_relaxed)); }
  void set_level(float db) {
    level.store(std::bit_cast<std::uint32_t>(db), std::memory_order_relaxed);
  }

  // Takes the newest measurement, leaving none behind; one published for a run that has
  // been left since is dropped.
  std::optional<Measurement> take_latest();
};

// Hands one measurement to the consumers: level first (the tone reads it without
// waiting), then the measurement itself, replacing one nobody took, then notify. Nothing
// from the thread of a run that is no longer the current one.
void publish_measurement(MeterShared& shared, Measurement m, const Notify& notify);

// The two steps of publish_measurement, between which the user may stop the run:
// the level, when the calling thread's run is still the current one (false: it is not,
// and nothing is to be handed over); then the measurement, marked with that run, so that
// take_latest drops it when the run was left meanwhile.
bool publish_level(MeterShared& shared, float snr_db);
void hand_over_latest(MeterShared& shared, Measurement m);

// A copy of the current status.
MeterStatus meter_status(MeterShared& shared);

// Begins a new run in Opening, with its measuring thread counted as one that opens a
// receiver of `family`; returns its number.
std::uint64_t begin_run(MeterShared& shared, std::optional<DeviceKind> family = std::nullopt);

// Binds the calling thread to a run (0: to none): its status and measurements count only
// while that run is the current one, and its receivers raise the run's own device_gone.
// Done first on every measuring thread.
void bind_thread_to_run(std::uint64_t run);

// How long a new run waits for the threads of earlier runs of its family. Every call such
// a thread makes into a driver takes the receiver's DriverRoad and so ends within its own
// limit (an open DEVICE_OPEN_LIMIT, a control call DEVICE_CONTROL_LIMIT, a stop or close
// DEVICE_CALL_LIMIT), and after one is given up no further call is made: a left thread is
// gone within about one open and a few control calls. The limit holds even if that ever
// fails.
inline constexpr std::chrono::milliseconds EARLIER_THREADS_LIMIT{40'000};

// How the wait for earlier threads ended.
enum class EarlierThreads {
  Gone,        // they have ended: the run may open its receiver
  Left,        // the run itself was left meanwhile
  StillThere,  // they have not ended within the limit
};

// Waits until the measuring threads of earlier runs of the same family have ended (they may
// still be inside the driver with the receiver), until `run` is left, or until `limit`.
EarlierThreads wait_for_earlier_threads(MeterShared& shared, std::uint64_t run,
                                        std::chrono::milliseconds limit = EARLIER_THREADS_LIMIT);

// Whether the run the calling thread is bound to has been left.
bool thread_run_left(MeterShared& shared);

// Ends the measuring thread of `run` (0: a thread not counted by begin_run): the run ends
// in `final` (Idle or Failed) with level 0, unless it was left already. The thread no
// longer counts either way.
void finish_thread(MeterShared& shared, std::uint64_t run, MeterStatus final);

// The user stopped: a run that is opening or running is left at once (Idle, level 0,
// no measurement waiting), whatever its thread is still doing with the receiver.
void leave_run(MeterShared& shared);

}  // namespace tarnvik
