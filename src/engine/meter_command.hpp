#pragma once

#include <cstdint>
#include <variant>

#include "engine/command_channel.hpp"

namespace tarnvik {

// Orders from the application to the measuring thread.
struct MeterCommand {
  struct Retune {
    double freq_hz;  // carrier (downlink) frequency
    // Stamped on every measurement taken from then on.
    std::uint64_t tuning = 0;
  };
  struct SetGain {
    std::int32_t index;
  };
  struct SetBias {
    bool on;
  };
  struct Stop {};

  std::variant<Retune, SetGain, SetBias, Stop> value;
};

using CommandSender = ChannelSender<MeterCommand>;
using CommandReceiver = ChannelReceiver<MeterCommand>;

}  // namespace tarnvik
