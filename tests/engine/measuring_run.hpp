#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "engine/command_channel.hpp"
#include "engine/measurement.hpp"
#include "engine/meter_command.hpp"
#include "engine/meter_shared.hpp"
#include "engine/meter_status.hpp"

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

}  // namespace tarnvik::test
