#include "engine/meter_shared.hpp"

namespace tarnvik {

void publish_measurement(MeterShared& shared, Measurement m, const Notify& notify) {
  shared.set_level(m.snr_db);
  {
    std::lock_guard<std::mutex> guard(shared.latest_lock);
    shared.latest = std::move(m);
  }
  if (notify) notify();
}

MeterStatus meter_status(MeterShared& shared) {
  std::lock_guard<std::mutex> guard(shared.status_lock);
  return shared.status;
}

}  // namespace tarnvik
