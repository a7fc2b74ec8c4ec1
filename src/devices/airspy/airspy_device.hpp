#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "devices/airspy/airspy_lib.hpp"
#include "devices/airspy/airspy_list.hpp"
#include "devices/driver_open.hpp"
#include "devices/driver_road.hpp"
#include "devices/sdr_device.hpp"
#include "devices/sink_slot.hpp"

namespace tarnvik {

// An Airspy R2 or Mini driven through libairspy, which delivers 32-bit float I/Q on a
// thread of its own. A refused rate or stream start closes the receiver, opens it again by
// serial and restores rate, options and frequency. Every call into the driver takes the
// handle's DriverRoad: a receiver one of whose calls does not return in time is given up
// and refuses to start again; its handle and the slot of every sink a stream was given
// stay allocated until the hung call has come back and the handle is closed, since the
// driver may still call back into them (the sinks' rings are let go at once).
class AirspyDevice final : public SdrDevice {
 public:
  // Takes over an opened handle; the rate is still to be set.
  // A reopen is given up after `open_limit`, as the first open.
  AirspyDevice(std::string name, std::vector<double> rates, std::shared_ptr<const AirspyLib> lib,
               airspy_device* dev, DriverRoad road, std::uint64_t serial,
               std::chrono::milliseconds open_limit = DEVICE_OPEN_LIMIT);
  ~AirspyDevice() override;
  AirspyDevice(const AirspyDevice&) = delete;
  AirspyDevice& operator=(const AirspyDevice&) = delete;

  DeviceKind kind() const override { return DeviceKind::Airspy; }
  std::string name() const override { return name_; }
  double sample_rate() const override { return rate_; }
  std::vector<double> sample_rates() const override { return rates_; }
  std::pair<double, double> frequency_range() const override { return {24e6, 1.8e9}; }
  bool fixed_flag_a() const override { return false; }
  double settle_time() const override;
  std::vector<std::string> gains() const override;
  // While streaming the stream is stopped around the change and started again.
  std::expected<void, std::string> set_sample_rate(double hz) override;
  // Keeps a copy, which a reopen restores and the settle time follows.
  void apply_options(const DeviceOptions& options) override;
  bool set_frequency(double hz) override;
  // A refused start gets one reopen and one more start.
  std::expected<void, std::string> start(SampleSink sink) override;
  // The sink is kept until the handle is closed: only then can no callback arrive.
  void stop() override;
  // Asks libairspy while streaming, when the library can tell.
  bool is_alive() const override;
  bool fixed_flag_b() const override { return false; }
  std::optional<std::string> stopped_answering() const override;

 private:
  std::expected<void, std::string> set_rate(double hz);
  std::expected<void, std::string> reopen();
  // Starts streaming into stream_sink_, which is kept until the handle is closed.
  int start_rx();
  // Ends the stream (bounded); false when the receiver was given up in it.
  bool stop_stream();
  // Closes the handle by its road and lets go of the sinks of its streams, which the close
  // keeps until it has returned.
  void close_handle();
  // One call on the handle within `limit`; nothing when there is no handle or the call was
  // given up or not made, and then the receiver is given up.
  template <class F>
  auto control(std::string_view what, F call,
               std::chrono::milliseconds limit = DEVICE_CONTROL_LIMIT)
      -> std::optional<std::invoke_result_t<F&, const AirspyLib&, airspy_device*>> {
    if (dev_ == nullptr || given_up_) return std::nullopt;
    auto result =
        road_.call(what, limit, [lib = lib_, dev = dev_, call] { return call(*lib, dev); });
    if (!result) {
      // Nothing touches the handle again but its close. The hung call keeps the slots its
      // callbacks may still reach, but not the rings: a second of samples each.
      given_up_ = true;
      streaming_ = false;
      for (const auto& sink : used_sinks_) sink->release();
    }
    return result;
  }

  std::string name_;
  std::vector<double> rates_;               // highest first
  std::optional<std::uint32_t> frequency_;  // last asked for, rounded and clamped
  std::optional<DeviceOptions> options_;    // last given to apply_options
  std::shared_ptr<const AirspyLib> lib_;
  airspy_device* dev_ = nullptr;           // null only after a failed reopen
  mutable DriverRoad road_;                // of the handle in dev_; is_alive asks through it too
  double rate_ = 0.0;                      // 0 until the first rate is set
  std::shared_ptr<SinkSlot> stream_sink_;  // its address is the stream's context
  // Every sink the open handle was given: callbacks may reach them until it is closed.
  std::vector<std::shared_ptr<SinkSlot>> used_sinks_;
  std::uint64_t serial_ = 0;  // 0: open the first Airspy
  std::chrono::milliseconds open_limit_;
  bool streaming_ = false;
  bool given_up_ = false;
  bool jumped_ = false;  // the last retune moved more than 50 MHz
};

// The serial an id holds: hexadecimal digits with an optional leading "+", without overflow.
// Nothing for an empty id or one that does not read that way.
std::optional<std::uint64_t> parse_airspy_id(std::string_view id);

// The 22 linearity gain steps, 0 to 21.
std::vector<std::string> airspy_gain_labels();

// Opens the Airspy whose serial the id holds in hexadecimal (empty: the first one).
std::expected<std::unique_ptr<SdrDevice>, std::string> open_airspy(const std::string& id);

// The same with libairspy from the given loader.
// Opening is given up after `open_limit`; the receiver then counts as still inside the
// driver until the open returns, and is closed at once when it does.
std::expected<std::unique_ptr<SdrDevice>, std::string> open_airspy(
    const std::string& id, const AirspyLoader& load,
    std::chrono::milliseconds open_limit = DEVICE_OPEN_LIMIT);

}  // namespace tarnvik
