#include "engine/meter_shared.hpp"

namespace tarnvik {

namespace {

thread_local std::uint64_t thread_run = 0;  // 0: not a measuring thread of a run

// Caller holds status_lock.
bool from_old_run(const MeterShared& shared) {
  return thread_run != 0 && thread_run != shared.run;
}

}  // namespace

void MeterShared::set_status(MeterStatus s) {
  std::lock_guard<std::mutex> guard(status_lock);
  if (from_old_run(*this)) return;
  status = std::move(s);
}

void publish_measurement(MeterShared& shared, Measurement m, const Notify& notify) {
  {
    // Under the status lock, so a run being left cannot be handed one more measurement.
    std::lock_guard<std::mutex> guard(shared.status_lock);
    if (from_old_run(shared)) return;
    shared.set_level(m.snr_db);
    std::lock_guard<std::mutex> latest_guard(shared.latest_lock);
    shared.latest = std::move(m);
  }
  if (notify) notify();
}

MeterStatus meter_status(MeterShared& shared) {
  std::lock_guard<std::mutex> guard(shared.status_lock);
  return shared.status;
}

std::uint64_t begin_run(MeterShared& shared) {
  std::lock_guard<std::mutex> guard(shared.status_lock);
  shared.status = MeterStatus{MeterStatus::Opening{}};
  ++shared.threads;
  return ++shared.run;
}

void bind_thread_to_run(std::uint64_t run) {
  thread_run = run;
}

void wait_for_earlier_threads(MeterShared& shared, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lk(shared.status_lock);
  shared.thread_ended.wait_for(lk, limit, [&] { return shared.threads <= 1; });
}

void finish_thread(MeterShared& shared, MeterStatus final) {
  {
    std::lock_guard<std::mutex> guard(shared.status_lock);
    if (!from_old_run(shared)) {
      shared.status = std::move(final);
      shared.set_level(0.0f);
    }
    if (shared.threads > 0) --shared.threads;
  }
  shared.thread_ended.notify_all();
}

void leave_run(MeterShared& shared) {
  {
    std::lock_guard<std::mutex> guard(shared.status_lock);
    if (!shared.status.is_opening() && !shared.status.is_running()) return;
    ++shared.run;
    shared.status = MeterStatus{MeterStatus::Idle{}};
    shared.set_level(0.0f);
    std::lock_guard<std::mutex> latest_guard(shared.latest_lock);
    shared.latest.reset();
  }
}

}  // namespace tarnvik
