/*
 * Opens and drives an Airspy receiver through a loaded libairspy, passing each driver call through
 * a DriverRoad that bounds how long it may take. open_airspy lists the connected serials, refuses
 * a receiver that a hung earlier open still holds, opens within a time limit, sets float I/Q
 * samples and reads the rates and name, then hands the handle and its road to an AirspyDevice and
 * sets the highest rate. The device keeps the last rate, frequency and options so reopen can
 * restore them after a failed start or a refused rate. Stream sinks stay in used_sinks_ until the
 * handle is closed, because a hung call may still call back into them, and given_up_ marks a hung
 * reopen after which calls report the stopped-answering text.
 */
#include "devices/airspy/airspy_device.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <span>
#include <thread>
#include <utility>

#include "base/language.hpp"
#include "devices/airspy/airspy_list.hpp"
#include "devices/bounded_call.hpp"
#include "devices/c_text.hpp"
#include "devices/device_error_text.hpp"
#include "devices/given_up_call.hpp"
#include "devices/sample.hpp"
#include "platform/diagnostic.hpp"

namespace tarnvik {

namespace {

// Passed to airspy_set_sample_type; airspy_rx_callback reads each buffer as interleaved float I/Q.
constexpr int SAMPLE_TYPE_FLOAT32_IQ = 0;
// Also what start_rx yields when there is no stream sink or the start call went unanswered.
constexpr int NO_HANDLE = -1000;  // the start result counted when there is no handle
// Gain indices run 0..21, giving 22 labels; apply_options clamps into this range.
constexpr std::int32_t MAX_LINEARITY_GAIN = 21;
// The first rate when the driver lists none.
constexpr double DEFAULT_RATE = 10'000'000.0;
// A retune farther than this from the last frequency sets jumped_, which raises the settle time to
// at least JUMP_SETTLE_S.
constexpr double JUMP_HZ = 50'000'000.0;
constexpr double DEFAULT_SETTLE_S = 0.006;
constexpr double JUMP_SETTLE_S = 0.02;
// The pause in reopen between closing and opening again; REOPEN_RETRY_PAUSE precedes the single
// retry of an open that returned an error.
constexpr auto REOPEN_PAUSE = std::chrono::milliseconds(150);
constexpr auto REOPEN_RETRY_PAUSE = std::chrono::milliseconds(500);

// Saturating: negative and NaN give 0, values above the range its top; the rest truncated.
std::uint32_t to_u32(double value) {
  constexpr double top = std::numeric_limits<std::uint32_t>::max();
  // Written as a negated comparison so NaN, for which every comparison is false, also gives 0; for
  // example -5 gives 0, 2.9 gives 2 and 1e10 gives 4294967295.
  if (!(value > 0.0)) return 0;
  if (value >= top) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// One open's result code and handle; an open succeeded only with result 0 and a non-null handle.
struct Opened {
  int result = 0;
  airspy_device* dev = nullptr;
};

// By serial only when there is one and the library can open by serial.
Opened open_handle(const AirspyLib& lib, std::uint64_t serial) {
  Opened o;
  if (serial != 0 && lib.airspy_open_sn != nullptr) {
    o.result = lib.airspy_open_sn(&o.dev, serial);
  } else {
    o.result = lib.airspy_open(&o.dev);
  }
  return o;
}

// Which receiver a given-up open holds in the driver.
std::string in_driver_key(std::uint64_t serial) {
  // Serial 0 means no serial throughout; for example serial 0x1234 gives "Airspy
  // 0000000000001234".
  return serial != 0 ? fmt::format("Airspy {:016X}", serial) : std::string("Airspy (first)");
}

// Opens within `limit`; nothing when the open was given up. The receiver then counts as
// still inside the driver until the call returns, and what it opens then is closed at once.
std::optional<Opened> open_within(const std::shared_ptr<const AirspyLib>& lib, std::uint64_t serial,
                                  std::chrono::milliseconds limit) {
  // Shared so the worker that writes it and the late-return cleanup can outlive this call when it
  // is given up.
  auto call = std::make_shared<Opened>();
  const std::string key = in_driver_key(serial);
  // Chosen by the same test as open_handle, so the diagnostic names the call that was really made.
  const char* what =
      serial != 0 && lib->airspy_open_sn != nullptr ? "airspy_open_sn" : "airspy_open";
  // The third callable marks the key as held in the driver when time runs out; the fourth, run
  // when a given-up call finally returns, closes a handle it opened and clears the mark.
  const bool in_time = bounded_call([lib, call, serial] { *call = open_handle(*lib, serial); },
                                    limit, [key, what] { mark_still_in_driver(key, what); },
                                    [lib, call, key] {
                                      if (call->result == 0 && call->dev != nullptr) {
                                        lib->airspy_close(call->dev);
                                      }
                                      unmark_still_in_driver(key);
                                    });
  if (!in_time) {
    platform::diagnostic("ERROR Airspy: {} did not return within {:.1f} s \u2013 receiver given up",
                         what, std::chrono::duration<double>(limit).count());
    return std::nullopt;
  }
  return *call;
}

std::string open_error(int result) {
  return device_error_text("Airspy", result, ErrorCodeSet::Libairspy);
}

std::vector<double> rates_to_f64(const std::vector<std::uint32_t>& rates) {
  return {rates.begin(), rates.end()};
}

// The rates, highest first, or the text that fails the open when the driver sizes the list
// beyond reason; nothing when the driver did not answer.
std::optional<std::expected<std::vector<double>, std::string>> read_rates(
    DriverRoad& road, const std::shared_ptr<const AirspyLib>& lib, airspy_device* dev) {
  // With a length of 0 the call writes the count into n; a second call then fills a buffer of that
  // size.
  const auto count = road.call("airspy_get_samplerates", DEVICE_CONTROL_LIMIT, [lib, dev] {
    std::uint32_t n = 0;
    lib->airspy_get_samplerates(dev, &n, 0);
    return n;
  });
  if (!count) return std::nullopt;
  // The count is checked before anything is allocated for it.
  if (auto fault = driver_list_fault("Airspy", *count, "sample rates", "libairspy")) {
    return std::unexpected(std::move(*fault));
  }
  const auto raw =
      road.call("airspy_get_samplerates", DEVICE_CONTROL_LIMIT, [lib, dev, n = *count] {
        std::vector<std::uint32_t> rates(n, 0);
        // A count of 0 skips the call and yields an empty list, so open_airspy falls back on
        // DEFAULT_RATE.
        if (n > 0) lib->airspy_get_samplerates(dev, rates.data(), n);
        return rates;
      });
  if (!raw) return std::nullopt;
  auto rates = rates_to_f64(*raw);
  // Descending, so front() is the highest rate, which open_airspy starts with.
  std::sort(rates.begin(), rates.end(), std::greater<>());
  return rates;
}

std::optional<std::string> read_name(DriverRoad& road, const std::shared_ptr<const AirspyLib>& lib,
                                     airspy_device* dev) {
  return road.call("airspy_version_string_read", DEVICE_CONTROL_LIMIT, [lib, dev] {
    std::array<char, 128> version{};
    // Reads at most 127 bytes into 128 so a terminator always remains; a failed read names the
    // receiver just "Airspy".
    if (lib->airspy_version_string_read(dev, version.data(), 127) != 0)
      return std::string("Airspy");
    return without_controls(c_field_text(version.data(), version.size()));
  });
}

std::string not_connected_text(const std::string& id) {
  // Only German has its own text here; French and every other value get the English one.
  const std::string_view reason =
      current_language() == static_cast<std::uint8_t>(Language::German)
          ? "nicht angeschlossen – aus- und wieder einstecken (Kabel, Port, Strom) oder unter "
            "Empfänger ein anderes Gerät wählen"
          : "not connected – unplug it and plug it in again (cable, port, power) or choose "
            "another device under Receiver";
  return fmt::format("{} SN {}: {}", "Airspy", id, reason);
}

std::string rate_error(double hz) {
  return fmt::format("Airspy: rate {} not supported", hz);
}

// libairspy's stream thread: the context is the stream's sink, the samples interleaved
// float I/Q, passed on as they are.
int airspy_rx_callback(airspy_transfer* transfer) {
  auto* sink = static_cast<SinkSlot*>(transfer->ctx);
  // A negative count is clamped to 0 so it cannot wrap into a huge span size.
  const auto count = static_cast<std::size_t>(std::max(transfer->sample_count, 0));
  sink->deliver(std::span<const Complex>(static_cast<const Complex*>(transfer->samples), count));
  return 0;
}

}  // namespace

std::optional<std::uint64_t> parse_airspy_id(std::string_view id) {
  // Accepts up to 16 hex digits after an optional '+'; for example "+00ff" gives 255, while "",
  // "+" and "0x1" give nothing.
  if (id.starts_with('+')) id.remove_prefix(1);
  if (id.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : id) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Another shift would push set bits out of the top, so a value needing a 17th significant
    // digit is refused; leading zeros cost nothing.
    if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) return std::nullopt;
    value = (value << 4) | digit;
  }
  return value;
}

std::vector<std::string> airspy_gain_labels() {
  std::vector<std::string> labels;
  // Label i stands for gain index i as apply_options passes it to airspy_set_linearity_gain.
  for (int i = 0; i <= MAX_LINEARITY_GAIN; ++i) labels.push_back(fmt::format("Linearity {}", i));
  return labels;
}

AirspyDevice::AirspyDevice(std::string name, std::vector<double> rates,
                           std::shared_ptr<const AirspyLib> lib, airspy_device* dev,
                           DriverRoad road, std::uint64_t serial,
                           std::chrono::milliseconds open_limit)
    : name_(std::move(name)),
      rates_(std::move(rates)),
      lib_(std::move(lib)),
      dev_(dev),
      road_(std::move(road)),
      serial_(serial),
      open_limit_(open_limit) {}

AirspyDevice::~AirspyDevice() {
  // The stream is stopped first, so its sink is recorded among the used sinks before the close
  // takes them along.
  stop();
  close_handle();
}

std::optional<std::string> AirspyDevice::stopped_answering() const {
  // A hung call on the road is reported before a reopen that went unanswered.
  if (road_.given_up()) return road_.stopped_answering_text();
  if (given_up_) return open_not_answered_text("Airspy", open_limit_, REPLUG_ADVICE);
  return std::nullopt;
}

int AirspyDevice::start_rx() {
  if (dev_ == nullptr || !stream_sink_) return NO_HANDLE;
  // Recorded only when it is not already the last entry, so each sink that was handed to the
  // driver lives until the handle is closed.
  if (used_sinks_.empty() || used_sinks_.back() != stream_sink_)
    used_sinks_.push_back(stream_sink_);
  return control("airspy_start_rx",
                 [sink = stream_sink_.get()](const AirspyLib& lib, airspy_device* dev) {
                   return lib.airspy_start_rx(dev, airspy_rx_callback, sink);
                 })
      .value_or(NO_HANDLE);
}

bool AirspyDevice::stop_stream() {
  // Nothing to stop counts as stopped; streaming_ is cleared before the call so a hung stop does
  // not leave the device marked as streaming.
  if (dev_ == nullptr || !streaming_) return true;
  streaming_ = false;
  // The sinks go with the call: should it never return, the driver may still call back.
  return control(
             "airspy_stop_rx",
             [keep = used_sinks_](const AirspyLib& lib, airspy_device* dev) {
               return lib.airspy_stop_rx(dev);
             },
             DEVICE_CALL_LIMIT)
      .has_value();
}

void AirspyDevice::close_handle() {
  if (dev_ == nullptr) return;
  // The sinks go with the close: freed once it has returned, kept until then.
  const auto sinks = std::exchange(used_sinks_, {});
  if (!road_.close("airspy_close",
                   [lib = lib_, dev = dev_, keep = sinks] { lib->airspy_close(dev); })) {
    // Left to a hung call: only the slots it may still call back into are kept, not the
    // rings behind them.
    for (const auto& sink : sinks) sink->release();
  }
  // Cleared either way, so nothing later calls into a handle left with a hung close.
  dev_ = nullptr;
}

double AirspyDevice::settle_time() const {
  double x = DEFAULT_SETTLE_S;
  // For example settle_ms 50 gives 0.030 s and 2 gives 0.004 s; after a jump, 6 ms becomes 0.020
  // s.
  if (options_) x = std::clamp<std::uint32_t>(options_->settle_ms, 4, 30) / 1000.0;
  return jumped_ ? std::max(x, JUMP_SETTLE_S) : x;
}

std::vector<std::string> AirspyDevice::gains() const {
  return airspy_gain_labels();
}

std::expected<void, std::string> AirspyDevice::set_rate(double hz) {
  const std::uint32_t value = to_u32(hz);
  // An unanswered call compares unequal to 0, so it counts as a refusal.
  if (control("airspy_set_samplerate", [value](const AirspyLib& lib, airspy_device* dev) {
        return lib.airspy_set_samplerate(dev, value);
      }) == 0) {
    rate_ = hz;
    return {};
  }
  if (given_up_) return std::unexpected(*stopped_answering());
  // A listed rate the receiver refused after it once had a rate: the device is worth a reopen.
  if (rate_ > 0.0 && std::find(rates_.begin(), rates_.end(), hz) != rates_.end()) {
    const double old = rate_;
    // Set before the reopen because reopen applies rate_; put back when the reopen fails.
    rate_ = hz;
    if (reopen()) return {};
    rate_ = old;
  }
  return std::unexpected(rate_error(hz));
}

std::expected<void, std::string> AirspyDevice::set_sample_rate(double hz) {
  // While streaming, the stream is stopped, the rate set and the stream started again, even when
  // the rate was refused.
  if (!streaming_) return set_rate(hz);
  if (!stop_stream()) return std::unexpected(rate_error(hz));
  auto result = set_rate(hz);
  // A reopen inside set_rate may have gone unanswered.
  if (given_up_) return std::unexpected(*stopped_answering());
  if (!stream_sink_ || dev_ == nullptr) {
    return std::unexpected(std::string("Airspy: no stream to restart"));
  }
  const int r = start_rx();
  if (r != 0) {
    auto e = fmt::format("Airspy: restarting the stream after the rate change failed ({})", r);
    platform::diagnostic("ERROR {}", e);
    return std::unexpected(std::move(e));
  }
  streaming_ = true;
  // A refused rate restarts the stream at the old one: say nothing about a new rate.
  if (result) {
    platform::diagnostic("Airspy: rate set to {} S/s while streaming – stream restarted", hz);
  }
  return result;
}

std::expected<void, std::string> AirspyDevice::reopen() {
  // Order matters: stop, close, pause, open, then restore sample type, rate, options and frequency
  // on the new handle.
  stop_stream();
  if (given_up_) return std::unexpected(*stopped_answering());
  close_handle();

  std::this_thread::sleep_for(REOPEN_PAUSE);
  const auto not_answered = [this] {
    // Nothing here opens it again while the hung open may still hand it out.
    given_up_ = true;
    return std::unexpected(open_not_answered_text("Airspy", open_limit_, REPLUG_ADVICE));
  };
  auto opened = open_within(lib_, serial_, open_limit_);
  if (!opened) return not_answered();
  // Only an open that returned an error is retried, once, after the longer pause; an unanswered
  // one is not.
  if (opened->result != 0 || opened->dev == nullptr) {
    std::this_thread::sleep_for(REOPEN_RETRY_PAUSE);
    opened = open_within(lib_, serial_, open_limit_);
    if (!opened) return not_answered();
    if (opened->result != 0 || opened->dev == nullptr)
      return std::unexpected(open_error(opened->result));
  }
  dev_ = opened->dev;
  // A fresh road for the new handle, under the same key open_within used.
  road_ = DriverRoad("Airspy", in_driver_key(serial_));
  control("airspy_set_sample_type", [](const AirspyLib& lib, airspy_device* dev) {
    return lib.airspy_set_sample_type(dev, SAMPLE_TYPE_FLOAT32_IQ);
  });
  const std::uint32_t rate = to_u32(rate_);
  const auto set =
      control("airspy_set_samplerate", [rate](const AirspyLib& lib, airspy_device* dev) {
        return lib.airspy_set_samplerate(dev, rate);
      });
  // An unanswered rate call is reported as stopped answering; a refused one as a rate error.
  if (!set) return std::unexpected(*stopped_answering());
  if (*set != 0) return std::unexpected(rate_error(rate_));
  // A copy is passed because apply_options assigns its argument to options_.
  if (options_) apply_options(DeviceOptions(*options_));
  if (frequency_) {
    control("airspy_set_freq", [f = *frequency_](const AirspyLib& lib, airspy_device* dev) {
      return lib.airspy_set_freq(dev, f);
    });
  }
  // Any restoring call may have gone unanswered.
  if (given_up_) return std::unexpected(*stopped_answering());
  platform::diagnostic("Airspy reopened after a failed restart");
  return {};
}

void AirspyDevice::apply_options(const DeviceOptions& options) {
  // Stored even without a handle so a later reopen can apply it; the driver's answers to these
  // calls are ignored.
  options_ = options;
  if (dev_ == nullptr) return;
  const auto gain =
      static_cast<std::uint8_t>(std::clamp(options.gain_index, 0, MAX_LINEARITY_GAIN));
  control("airspy_set_linearity_gain", [gain](const AirspyLib& lib, airspy_device* dev) {
    return lib.airspy_set_linearity_gain(dev, gain);
  });
  control("airspy_set_rf_bias",
          [bias = options.bias_tee](const AirspyLib& lib, airspy_device* dev) {
            return lib.airspy_set_rf_bias(dev, bias ? 1 : 0);
          });
  control("airspy_set_packing",
          [packing = options.packing](const AirspyLib& lib, airspy_device* dev) {
            return lib.airspy_set_packing(dev, packing ? 1 : 0);
          });
}

bool AirspyDevice::set_frequency(double hz) {
  // The first tune after opening is never a jump; for example 100 MHz to 160 MHz is 60 MHz, more
  // than JUMP_HZ.
  jumped_ = frequency_ && std::abs(static_cast<double>(*frequency_) - hz) > JUMP_HZ;
  const std::uint32_t value = to_u32(std::round(hz));
  // Stored before the call, so a reopen tunes to it even when this call failed.
  frequency_ = value;
  return control("airspy_set_freq", [value](const AirspyLib& lib, airspy_device* dev) {
           return lib.airspy_set_freq(dev, value);
         }) == 0;
}

std::expected<void, std::string> AirspyDevice::start(SampleSink sink) {
  stop();
  if (given_up_) return std::unexpected(*stopped_answering());
  // A new slot for each start; the old one lives on among the used sinks if the driver was given
  // it.
  stream_sink_ = std::make_shared<SinkSlot>(std::move(sink));
  const int r = start_rx();
  if (r == 0) {
    streaming_ = true;
    return {};
  }
  if (given_up_) return std::unexpected(*stopped_answering());
  // One reopen and one retry; a second failure is returned with its code.
  platform::diagnostic("Airspy start failed ({}) – reopening", r);
  if (!reopen()) return std::unexpected(fmt::format("Airspy: start failed ({})", r));
  const int r2 = start_rx();
  if (given_up_) return std::unexpected(*stopped_answering());
  if (r2 != 0) return std::unexpected(fmt::format("Airspy: start failed ({})", r2));
  streaming_ = true;
  return {};
}

void AirspyDevice::stop() {
  stop_stream();
  // Kept among the used sinks until the handle is closed, if the driver was given it.
  stream_sink_.reset();
}

bool AirspyDevice::is_alive() const {
  if (road_.given_up()) return false;
  // The driver is asked only while streaming and when the library has the function; otherwise the
  // device counts as alive.
  if (lib_->airspy_is_streaming != nullptr && dev_ != nullptr && streaming_ && !given_up_) {
    // A call given up here is seen through stopped_answering.
    return road_
               .call("airspy_is_streaming", DEVICE_CONTROL_LIMIT,
                     [lib = lib_, dev = dev_] { return lib->airspy_is_streaming(dev); })
               .value_or(0) != 0;
  }
  return true;
}

std::expected<std::unique_ptr<SdrDevice>, std::string> open_airspy(
    const std::string& id, const AirspyLoader& load, std::chrono::milliseconds open_limit) {
  // The list of serials belongs to no one receiver; it is bounded like every other call.
  DriverRoad listing("Airspy", "");
  // A road with an empty key, since the listing belongs to no one receiver.
  const auto serials = listing.call("airspy_list_devices", DEVICE_LIST_LIMIT,
                                    [load] { return list_airspy_serials(load); });
  if (!serials) {
    return std::unexpected(open_not_answered_text("Airspy", DEVICE_LIST_LIMIT, REPLUG_ADVICE));
  }
  const auto parsed = parse_airspy_id(id);
  // Only an id that reads as hex is checked against the connected serials; any other id opens the
  // first receiver, with serial 0.
  if (parsed && std::find(serials->begin(), serials->end(), *parsed) == serials->end()) {
    return std::unexpected(not_connected_text(id));
  }
  const auto loaded = load();
  if (!loaded) return std::unexpected(loaded.error());
  const auto& lib = *loaded;
  const std::uint64_t serial = parsed.value_or(0);
  const std::string key = in_driver_key(serial);
  // Refused while a given-up open of the same receiver may still return a handle.
  if (auto holder = still_in_driver(key)) {
    return std::unexpected(still_in_driver_text("Airspy", *holder, REPLUG_ADVICE));
  }

  const auto opened = open_within(lib, serial, open_limit);
  if (!opened) return std::unexpected(open_not_answered_text("Airspy", open_limit, REPLUG_ADVICE));
  if (opened->result != 0 || opened->dev == nullptr) {
    return std::unexpected(open_error(opened->result));
  }
  // From here on every call takes the receiver's road, and every way out closes the
  // receiver by it, until the device takes both over.
  DriverRoad road("Airspy", key);
  // Closes through the road on every early return; owned is released once the device holds the
  // handle.
  const auto close = [&road, lib](airspy_device* dev) {
    road.close("airspy_close", [lib, dev] { lib->airspy_close(dev); });
  };
  std::unique_ptr<airspy_device, decltype(close)> owned(opened->dev, close);
  airspy_device* const dev = owned.get();
  // Checked after the open, so the handle that was just opened is closed on the way out.
  if (open_abandoned()) return std::unexpected(std::string("Airspy: opening was abandoned"));
  const auto given_up = [&road] { return std::unexpected(road.stopped_answering_text()); };

  if (!road.call("airspy_set_sample_type", DEVICE_CONTROL_LIMIT,
                 [lib, dev] { return lib->airspy_set_sample_type(dev, SAMPLE_TYPE_FLOAT32_IQ); })) {
    return given_up();
  }
  auto rates = read_rates(road, lib, dev);
  if (!rates) return given_up();
  // Answered, but with a rate count beyond reason.
  if (!*rates) return std::unexpected(std::move(rates->error()));
  auto name = read_name(road, lib, dev);
  if (!name) return given_up();
  // The highest listed rate, or 10 MS/s when none is listed.
  const double first = (*rates)->empty() ? DEFAULT_RATE : (*rates)->front();

  auto device = std::make_unique<AirspyDevice>(std::move(*name), std::move(**rates), lib, dev, road,
                                               serial, open_limit);
  owned.release();
  // The device is not streaming yet, so this only sets the rate; on failure the device is
  // destroyed and its destructor closes the handle.
  if (auto set = device->set_sample_rate(first); !set) return std::unexpected(set.error());
  return device;
}

std::expected<std::unique_ptr<SdrDevice>, std::string> open_airspy(const std::string& id) {
  // Uses the process-wide loader and the declared default open limit.
  return open_airspy(id, process_airspy_loader());
}

}  // namespace tarnvik
