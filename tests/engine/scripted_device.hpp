#pragma once

// A receiver for loop tests: streams a tone in noise from its own thread at real-time
// pace and records what the loop asked of it.

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "devices/device_gone.hpp"
#include "devices/sdr_device.hpp"

namespace tarnvik::testing {

struct DeviceScript {
  DeviceKind kind = DeviceKind::RtlSdr;
  std::string name = "Scripted";
  std::vector<double> rates = {1'024'000.0};
  double rate = 1'024'000.0;
  std::vector<std::string> gains;
  double settle = 0.0;
  bool accept_frequency = true;
  double tone_offset_hz = 0.0;  // from the expected carrier
  float tone_amp = 0.05f;
  double tone_only_at_hz = 0.0;  // when set, the tone is there only while tuned to this
  float noise_rms = 0.05f;       // per component
  double silent_after_s = 1e9;   // stop delivering after this much streaming
  bool alive = true;
  bool gone_on_start = false;  // raise device_gone as start returns, like a stick pulled then
};

// What the loop asked of the receiver; outlives the receiver, which the loop destroys.
struct DeviceLog {
  std::mutex m;
  // Samples handed to the sink, counting the run in flight from just before the call
  // (an upper bound of what the ring holds) and from just after it (a lower bound).
  std::atomic<std::uint64_t> delivered{0};
  std::atomic<std::uint64_t> completed{0};
  std::atomic<int> stops{0};
  std::vector<double> rate_requests;
  std::vector<double> tuned;
  std::vector<std::uint64_t> tuned_at_sample;
  std::vector<DeviceOptions> applied;
  // Set by a test to n > 0: the stream holds back until the loop has asked is_alive n
  // more times (it does after every wait that brought no samples), then goes on.
  std::atomic<int> pause{0};
  std::atomic<bool> resumed{false};
  std::atomic<int> alive_checks{0};

  std::vector<DeviceOptions> applied_options() {
    std::lock_guard<std::mutex> g(m);
    return applied;
  }

  // Receivers of this log open now, and the most ever open at once.
  std::atomic<int> open_now{0};
  std::atomic<int> most_open{0};

  // A receiver slow to let go: while held, stop waits after ending the stream until
  // release_stop(); stops_held counts the stops that reached the wait.
  std::condition_variable stop_gate;
  bool hold_stop = false;  // guarded by m
  int stops_held = 0;      // guarded by m

  void release_stop() {
    {
      std::lock_guard<std::mutex> g(m);
      hold_stop = false;
    }
    stop_gate.notify_all();
  }
  int held_stops() {
    std::lock_guard<std::mutex> g(m);
    return stops_held;
  }
};

class ScriptedDevice : public SdrDevice {
 public:
  ScriptedDevice(DeviceScript s, std::shared_ptr<DeviceLog> log)
      : s_(std::move(s)), log_(std::move(log)) {
    const int now = ++log_->open_now;
    int most = log_->most_open.load();
    while (most < now && !log_->most_open.compare_exchange_weak(most, now)) {
    }
  }
  ~ScriptedDevice() override {
    stop();
    --log_->open_now;
  }

  DeviceKind kind() const override { return s_.kind; }
  std::string name() const override { return s_.name; }
  double sample_rate() const override { return s_.rate; }
  std::vector<double> sample_rates() const override { return s_.rates; }
  std::pair<double, double> frequency_range() const override { return {0, 2e9}; }
  bool fixed_flag_a() const override { return true; }
  double settle_time() const override { return s_.settle; }
  std::vector<std::string> gains() const override { return s_.gains; }
  std::expected<void, std::string> set_sample_rate(double hz) override {
    std::lock_guard<std::mutex> g(log_->m);
    log_->rate_requests.push_back(hz);
    s_.rate = hz;
    return {};
  }
  void apply_options(const DeviceOptions& o) override {
    std::lock_guard<std::mutex> g(log_->m);
    log_->applied.push_back(o);
  }
  bool set_frequency(double hz) override {
    std::lock_guard<std::mutex> g(log_->m);
    log_->tuned.push_back(hz);
    log_->tuned_at_sample.push_back(log_->completed.load());
    tuned_hz_ = hz;
    return s_.accept_frequency;
  }
  std::expected<void, std::string> start(SampleSink sink) override {
    running_ = true;
    thread_ = std::thread([this, sink = std::move(sink)] { stream(sink); });
    if (s_.gone_on_start) device_gone().store(true);
    return {};
  }
  void stop() override {
    const bool was_running = running_.exchange(false);
    log_->stops += was_running ? 1 : 0;
    if (thread_.joinable()) thread_.join();
    if (!was_running) return;
    std::unique_lock<std::mutex> g(log_->m);
    if (!log_->hold_stop) return;
    ++log_->stops_held;
    log_->stop_gate.notify_all();
    log_->stop_gate.wait(g, [&] { return !log_->hold_stop; });
  }
  bool is_alive() const override {
    ++log_->alive_checks;
    return s_.alive;
  }
  bool fixed_flag_b() const override { return false; }

 private:
  void stream(const SampleSink& sink) {
    const double fs = s_.rate;
    const std::size_t chunk = 8192;
    std::vector<Complex> buf(chunk);
    std::mt19937 rng(11);
    std::normal_distribution<float> g(0.0f, s_.noise_rms);
    const auto t0 = std::chrono::steady_clock::now();
    std::uint64_t n = 0;
    while (running_) {
      if (const int waits = log_->pause.exchange(0); waits > 0) {
        const int checks = log_->alive_checks.load();
        while (running_ && log_->alive_checks.load() < checks + waits) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        log_->resumed = true;
      }
      const double t = static_cast<double>(n) / fs;
      if (t >= s_.silent_after_s) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      const double hz = -fs / 4 + s_.tone_offset_hz;
      const float amp =
          s_.tone_only_at_hz == 0.0 || tuned_hz_ == s_.tone_only_at_hz ? s_.tone_amp : 0.0f;
      for (std::size_t i = 0; i < chunk; ++i) {
        const double ph = 2 * std::numbers::pi * hz * static_cast<double>(n + i) / fs;
        buf[i] = Complex(amp * static_cast<float>(std::cos(ph)) + g(rng),
                         amp * static_cast<float>(std::sin(ph)) + g(rng));
      }
      log_->delivered = n + chunk;
      sink(buf);
      n += chunk;
      log_->completed = n;
      std::this_thread::sleep_until(t0 +
                                    std::chrono::duration<double>(static_cast<double>(n) / fs));
    }
  }

  DeviceScript s_;
  std::shared_ptr<DeviceLog> log_;
  std::atomic<bool> running_{false};
  std::atomic<double> tuned_hz_{0.0};
  std::thread thread_;
};

}  // namespace tarnvik::testing
