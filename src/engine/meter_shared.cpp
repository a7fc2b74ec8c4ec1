/*
 * Keeps a measuring thread's outputs from outliving its run. Each thread remembers in a
 * thread-local the run it was bound to, and every status, level or measurement it writes is
 * checked under status_lock against the shared current run. A run is left by increasing
 * shared.run, so a stale thread's writes are dropped without telling it. The newest measurement is
 * stamped with its run under latest_lock and checked again under status_lock when taken, so the
 * two locks are never nested. Ending a thread or leaving a run wakes runs_changed for new runs
 * waiting on earlier threads of their receiver family.
 */
#include "engine/meter_shared.hpp"

#include <algorithm>
#include <memory>

#include "devices/device_gone.hpp"

namespace tarnvik {

namespace {

// Set by bind_thread_to_run; being thread_local, each measuring thread sees only its own run.
thread_local std::uint64_t thread_run = 0;  // 0: not a measuring thread of a run

// Caller holds status_lock.
bool left(const MeterShared& shared, std::uint64_t run) {
  // Run 0 never counts as left, so writes from a thread not counted by begin_run are never
  // filtered.
  return run != 0 && run != shared.run;
}

}  // namespace

void MeterShared::set_status(MeterStatus s) {
  std::lock_guard<std::mutex> guard(status_lock);
  if (left(*this, thread_run)) return;
  status = std::move(s);
}

std::optional<Measurement> MeterShared::take_latest() {
  std::optional<Measurement> m;
  std::uint64_t from = 0;
  {
    std::lock_guard<std::mutex> guard(latest_lock);
    m = std::exchange(latest, std::nullopt);
    from = latest_run;
  }
  // A measurement stamped 0 came from an unbound thread and is returned without a run check.
  if (!m || from == 0) return m;
  // Checked after the take: a run still current now was current when it was published.
  std::lock_guard<std::mutex> guard(status_lock);
  if (left(*this, from)) return std::nullopt;
  return m;
}

bool publish_level(MeterShared& shared, float snr_db) {
  // Under the status lock, so that leave_run's level 0 is never overwritten by its run.
  std::lock_guard<std::mutex> guard(shared.status_lock);
  if (left(shared, thread_run)) return false;
  shared.set_level(snr_db);
  return true;
}

void hand_over_latest(MeterShared& shared, Measurement m) {
  // The run may be left right before this: the stamp lets take_latest drop it.
  std::lock_guard<std::mutex> guard(shared.latest_lock);
  shared.latest = std::move(m);
  shared.latest_run = thread_run;
}

void publish_measurement(MeterShared& shared, Measurement m, const Notify& notify) {
  if (!publish_level(shared, m.snr_db)) return;
  hand_over_latest(shared, std::move(m));
  if (notify) notify();
}

MeterStatus meter_status(MeterShared& shared) {
  std::lock_guard<std::mutex> guard(shared.status_lock);
  return shared.status;
}

std::uint64_t begin_run(MeterShared& shared, std::optional<DeviceKind> family) {
  std::lock_guard<std::mutex> guard(shared.status_lock);
  shared.status = MeterStatus{MeterStatus::Opening{}};
  // Incrementing first makes the new run current and so leaves every earlier run; the map is
  // ordered by run number, so earlier threads sort before this one.
  shared.live_threads.emplace(++shared.run, family);
  return shared.run;
}

void bind_thread_to_run(std::uint64_t run) {
  thread_run = run;
  // A bound run gets a fresh flag starting at false; run 0 gets none.
  bind_device_gone(run != 0 ? std::make_shared<std::atomic<bool>>(false) : nullptr);
}

EarlierThreads wait_for_earlier_threads(MeterShared& shared, std::uint64_t run,
                                        std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lk(shared.status_lock);
  const auto own = shared.live_threads.find(run);
  if (own == shared.live_threads.end()) {
    // Without its own entry there is nothing to wait behind: Left if the run has moved on,
    // otherwise Gone.
    return left(shared, run) ? EarlierThreads::Left : EarlierThreads::Gone;
  }
  const auto earlier_gone = [&] {
    // Only entries before `own` (lower run numbers) with an equal family count, and two synthetic
    // runs (both nullopt) are equal.
    return std::none_of(shared.live_threads.begin(), own,
                        [&](const auto& earlier) { return earlier.second == own->second; });
  };
  shared.runs_changed.wait_for(lk, limit, [&] { return left(shared, run) || earlier_gone(); });
  if (left(shared, run)) return EarlierThreads::Left;
  return earlier_gone() ? EarlierThreads::Gone : EarlierThreads::StillThere;
}

bool thread_run_left(MeterShared& shared) {
  std::lock_guard<std::mutex> guard(shared.status_lock);
  return left(shared, thread_run);
}

void finish_thread(MeterShared& shared, std::uint64_t run, MeterStatus final) {
  {
    std::lock_guard<std::mutex> guard(shared.status_lock);
    if (!left(shared, run)) {
      shared.status = std::move(final);
      shared.set_level(0.0f);
    }
    shared.live_threads.erase(run);
  }
  shared.runs_changed.notify_all();
}

void leave_run(MeterShared& shared) {
  {
    std::lock_guard<std::mutex> guard(shared.status_lock);
    // From Idle or Failed nothing is running, so the run number stays and a repeated stop does
    // nothing.
    if (!shared.status.is_opening() && !shared.status.is_running()) return;
    ++shared.run;
    shared.status = MeterStatus{MeterStatus::Idle{}};
    shared.set_level(0.0f);
  }
  // A thread still waiting to open its receiver learns that it need not.
  shared.runs_changed.notify_all();
  std::lock_guard<std::mutex> guard(shared.latest_lock);
  shared.latest.reset();
}

}  // namespace tarnvik
