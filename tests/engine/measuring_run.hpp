#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/open_device.hpp"
#include "devices/sim_drivers.hpp"
#include "engine/command_channel.hpp"
#include "engine/measurement.hpp"
#include "engine/meter_command.hpp"
#include "engine/meter_shared.hpp"
#include "engine/meter_status.hpp"
#include "engine/meter_thread.hpp"
#include "support/patience.hpp"

namespace tarnvik::test {

// What the window sees of a measuring loop: the Running status it announces, then the
// measurements it publishes; Stop goes out once `wanted` of them have come, so a test counts
// measurements, not seconds.
struct MeasuringRun {
  explicit MeasuringRun(std::size_t wanted) {
    auto [tx, rx] = make_channel<MeterCommand>();
    sender.emplace(std::move(tx));
    receiver.emplace(std::move(rx));
    notify = [this, wanted] {
      if (!running) {  // the first call follows the Running status
        ASSERT_TRUE(meter_status(shared).running());
        running = *meter_status(shared).running();
        return;
      }
      measurements.push_back(*shared.take_latest());
      if (measurements.size() == wanted) sender->send(MeterCommand{MeterCommand::Stop{}});
    };
  }

  MeterShared shared;
  std::optional<ChannelSender<MeterCommand>> sender;
  std::optional<ChannelReceiver<MeterCommand>> receiver;
  std::optional<MeterStatus::Running> running;
  std::vector<Measurement> measurements;
  Notify notify;
};

// Runs started as the window starts them (spawn_meter, Stop as the button sends it), on
// the stand-in drivers through a real opening.
class ReceiverRuns {
 public:
  // `make_open` gets the stand-ins, made first.
  ReceiverRuns(DeviceKind kind, const std::function<DeviceOpener(const SimDrivers&)>& make_open)
      : kind_(kind), open_(make_open(sim)) {}

  std::optional<CommandSender> start(const std::string& id) {
    MeterStart s{kind_, id, std::nullopt, 1537.1e6, false};
    s.open = open_;
    return spawn_meter(shared, std::move(s), [] {});
  }
  void press_stop(std::optional<CommandSender>& sender) {
    stop_meter(sender);
    leave_run(*shared);
  }
  // Whether the current run measures; the limit only turns a hang into a failure.
  bool measures() {
    bool measured = false;
    wait_until([&] { return measured = measured || shared->take_latest().has_value(); });
    return measured;
  }
  // The status the current run ends in, once it has ended.
  MeterStatus ended() {
    wait_until([&] {
      const MeterStatus status = meter_status(*shared);
      return !status.is_opening() && !status.is_running();
    });
    return meter_status(*shared);
  }
  template <typename Done>
  static bool wait_until(Done done) {
    const auto end = std::chrono::steady_clock::now() + PATIENCE;
    while (!done() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  static bool logged_in(const StandIn& stand_in, const std::string& call) {
    return wait_until([&] { return stand_in.calls().find(call) != std::string::npos; });
  }

  SimDrivers sim;
  std::shared_ptr<MeterShared> shared = std::make_shared<MeterShared>();

 private:
  DeviceKind kind_;
  DeviceOpener open_;
};

}  // namespace tarnvik::test
