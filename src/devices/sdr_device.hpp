#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/device_kind.hpp"
#include "devices/device_options.hpp"
#include "devices/sample_sink.hpp"

namespace tarnvik {

// An opened receiver. Created, used and destroyed on the measuring thread only.
// Destroying it stops streaming if still running and closes the device.
class SdrDevice {
 public:
  virtual ~SdrDevice() = default;

  // The family of this receiver.
  virtual DeviceKind kind() const = 0;
  // Display name of the opened receiver.
  virtual std::string name() const = 0;
  // The rate actually in force, Hz; everything downstream follows this, not the request.
  virtual double sample_rate() const = 0;
  // The rates the receiver offers, Hz.
  virtual std::vector<double> sample_rates() const = 0;
  // Lowest and highest tunable frequency, Hz.
  virtual std::pair<double, double> frequency_range() const = 0;
  // Constant per family (RTL-SDR and SDRplay true, Airspy false).
  virtual bool fixed_flag_a() const = 0;
  // Seconds of samples after a tuning step that are unusable.
  virtual double settle_time() const = 0;
  // Gain step labels; a gain index is a position in this list, which may be empty.
  virtual std::vector<std::string> gains() const = 0;
  // Asks for a rate; on failure the caller reads sample_rate() back.
  virtual std::expected<void, std::string> set_sample_rate(double hz) = 0;
  // Applies the settings this family reads; failures inside are not reported.
  virtual void apply_options(const DeviceOptions& options) = 0;
  // Tunes; false when the receiver refused the frequency.
  virtual bool set_frequency(double hz) = 0;
  // Begins streaming into the sink (which the receiver now owns) from its own thread.
  virtual std::expected<void, std::string> start(SampleSink sink) = 0;
  // Stops streaming; returns in bounded time even when the device hangs.
  virtual void stop() = 0;
  // False once the receiver is known to be lost.
  virtual bool is_alive() const = 0;
  // Constant false for every family.
  virtual bool fixed_flag_b() const = 0;
  // Once a call into the driver was given up (it did not return within its limit): the
  // text that ends the run, saying so and what to do. Nothing while the receiver answers.
  virtual std::optional<std::string> stopped_answering() const { return std::nullopt; }
};

}  // namespace tarnvik
