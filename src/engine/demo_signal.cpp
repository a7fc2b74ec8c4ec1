/*
 * Generates a repeatable synthetic carrier in noise and runs the meter on it as if it came from a
 * receiver: run_demo_loop drains commands, has DemoSignal fill one block per round, passes it
 * through Engine and publishes the result. The generator state carries across fill calls, so
 * blocks continue one stream.
 */
#include "engine/demo_signal.hpp"

#include <cmath>
#include <thread>
#include <vector>

#include "engine/engine.hpp"

namespace tarnvik {

float DemoSignal::uniform() {
  // A 64-bit xorshift step; the top 24 bits times 2^-24 give a value in [0, 1).
  x_ ^= x_ << 13;
  x_ ^= x_ >> 7;
  x_ ^= x_ << 17;
  return static_cast<float>(x_ >> 40) * 0x1p-24f;
}

float DemoSignal::normal() {
  float u1 = uniform();
  // Box–Muller using only the cosine branch; u1 is held at 1e-7 or more so log never sees 0.
  if (u1 < 1e-7f) u1 = 1e-7f;
  const float u2 = uniform();
  const float r = std::sqrt(std::log(u1) * -2.0f);
  const float c = std::cos(u2 * 6.2831855f);
  return c * r;
}

float DemoSignal::amplitude_at(double t) {
  // Swings between 0.04 and 0.18 with a period of 2 pi / 0.45, about 14 s.
  return static_cast<float>(std::sin(0.45 * t)) * 0.07f + 0.11f;
}

void DemoSignal::fill(std::span<Complex> block, float amp) {
  for (Complex& s : block) {
    if (n_ % 853 == 0) {
      if (normal() > 0.0f) sign_ = -sign_;
    }
    // fmod keeps the phase in (-2 pi, 0]; the step is -pi/2 plus 2 pi * 600 / 1,024,000, a carrier
    // 600 Hz above a quarter of the rate below centre.
    phase_ = std::fmod(phase_ - 1.5671148f, 6.2831855f);
    const float g1 = normal();
    const float g2 = normal();
    const float a = amp * sign_;
    s = Complex(std::cos(phase_) * a + g1 * 0.7f, a * std::sin(phase_) + g2 * 0.7f);
    ++n_;
  }
}

std::optional<std::string> run_demo_loop(MeterShared& shared, CommandReceiver& commands,
                                         const Notify& notify, std::chrono::milliseconds pause,
                                         std::uint64_t tuning) {
  Engine engine(DemoSignal::SAMPLE_RATE);
  shared.set_status(MeterStatus{MeterStatus::Running{"Demo", {}, 0}});
  // At 1,024,000 S/s the FFT is 4,096 long, so a block is 32,768 samples and dt is 32 ms.
  const std::size_t len = static_cast<std::size_t>(8 * engine.fft_len);
  std::vector<Complex> block(len);
  const double dt = static_cast<double>(len) / DemoSignal::SAMPLE_RATE;
  DemoSignal signal;
  double t = 0.0;
  for (;;) {
    while (auto cmd = commands.try_recv()) {
      // Stop returns at once, dropping any later commands in the batch.
      if (std::holds_alternative<MeterCommand::Stop>(cmd->value)) return std::nullopt;
      if (auto* r = std::get_if<MeterCommand::Retune>(&cmd->value)) {
        engine.reset_smoothing();
        tuning = r->tuning;
      }
      // Gain and bias mean nothing to a synthetic signal.
    }
    signal.fill(block, DemoSignal::amplitude_at(t));
    Measurement m = engine.process(block);
    m.tuning = tuning;
    publish_measurement(shared, std::move(m), notify);
    t += dt;
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
}

}  // namespace tarnvik
