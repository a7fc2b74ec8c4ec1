#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "devices/sample.hpp"
#include "engine/meter_command.hpp"
#include "engine/meter_shared.hpp"

namespace tarnvik {

// The synthetic test signal at 1,024,000 S/s: a carrier 600 Hz above the expected
// position, flipping its sign at random every 853 samples, with an amplitude that
// swings over about 14 s, in Gaussian noise. Deterministic: every run starts from
// the same generator state.
class DemoSignal {
 public:
  static constexpr double SAMPLE_RATE = 1'024'000.0;
  static constexpr std::uint64_t SEED = 0x2545f4914f6cdd1dULL;

  // Fills the block with the next samples at amplitude `amp`.
  void fill(std::span<Complex> block, float amp);

  // Amplitude for a block starting at signal time t seconds.
  static float amplitude_at(double t);

  // Generator primitives, exposed for tests.
  float uniform();
  float normal();

  std::uint64_t next_sample_number() const { return n_; }

 private:
  std::uint64_t x_ = SEED;
  std::uint64_t n_ = 1;
  float sign_ = 1.0f;
  float phase_ = 0.0f;
};

inline constexpr std::chrono::milliseconds DEMO_PAUSE{30};

// The measuring loop on the synthetic signal. Ends only on Stop; never fails.
// `pause` is the rest between blocks (DEMO_PAUSE; tests run faster); `tuning` is stamped
// on the measurements until a Retune brings another.
std::optional<std::string> run_demo_loop(MeterShared& shared, CommandReceiver& commands,
                                         const Notify& notify,
                                         std::chrono::milliseconds pause = DEMO_PAUSE,
                                         std::uint64_t tuning = 0);

}  // namespace tarnvik
