#include "devices/rtlsdr/rtlsdr_device.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>

#include "base/language.hpp"
#include "devices/bounded_call.hpp"
#include "devices/c_text.hpp"
#include "devices/device_error_text.hpp"
#include "devices/device_gone.hpp"
#include "devices/driver_open.hpp"
#include "devices/given_up_call.hpp"
#include "platform/diagnostic.hpp"

namespace tarnvik {

namespace {

constexpr double OPENING_RATE = 2'400'000.0;
constexpr std::array<double, 8> RTLSDR_RATES = {3'200'000.0, 2'880'000.0, 2'560'000.0, 2'400'000.0,
                                                2'048'000.0, 1'920'000.0, 1'440'000.0, 1'024'000.0};
constexpr std::array<std::string_view, 3> DIRECT_SAMPLING_NAMES = {"off", "I branch", "Q branch"};
// Below this the automatic mode samples the Q branch directly.
constexpr double DIRECT_SAMPLING_BELOW_HZ = 24'000'000.0;
constexpr auto STOP_POLL = std::chrono::milliseconds(5);

// The driver takes unsigned 32-bit values: saturate at both ends, NaN gives 0.
std::uint32_t saturate_u32(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 4'294'967'295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

std::string rate_refused(double hz) {
  return fmt::format("RTL-SDR: sample rate {} not supported", hz);
}

constexpr std::string_view REPLUG_ADVICE = "unplug it and plug it in again";

// Closes a stick's handle within the limit of every closing call; a close that hangs
// leaves the handle to the driver.
void close_stick(const std::shared_ptr<const RtlSdrLib>& lib, rtlsdr_dev* dev,
                 const std::string& name) {
  if (!bounded_call([lib, dev] { lib->rtlsdr_close(dev); })) {
    platform::diagnostic(
        "ERROR RTL-SDR {}: rtlsdr_close did not return within {:.1f} s \u2013 stick given up "
        "(handle leaked)",
        name, std::chrono::duration<double>(DEVICE_CALL_LIMIT).count());
  }
}

}  // namespace

RtlSdrDevice::RtlSdrDevice(std::shared_ptr<const RtlSdrLib> lib, rtlsdr_dev* dev, std::string name,
                           std::vector<int> tuner_gains, std::optional<std::uint8_t> kraken_channel)
    : name_(std::move(name)),
      tuner_gains_(std::move(tuner_gains)),
      lib_(std::move(lib)),
      dev_(dev),
      kraken_(kraken_channel.has_value()),
      kraken_channel_(kraken_channel.value_or(0)) {}

RtlSdrDevice::~RtlSdrDevice() {
  stop();
  // A given-up stick's handle may still be inside a read: never close it.
  if (given_up_) return;
  close_stick(lib_, dev_, name_);
}

std::vector<double> RtlSdrDevice::sample_rates() const {
  return {RTLSDR_RATES.begin(), RTLSDR_RATES.end()};
}

std::pair<double, double> RtlSdrDevice::frequency_range() const {
  switch (direct_sampling_mode_) {
    case 0:
      return {24'000'000.0, 1'766'000'000.0};
    case 1:
    case 2:
      return {10'000.0, 28'800'000.0};
    default:
      return {10'000.0, 1'766'000'000.0};
  }
}

std::vector<std::string> RtlSdrDevice::gains() const {
  std::vector<std::string> labels;
  labels.reserve(tuner_gains_.size());
  for (const int tenths : tuner_gains_) {
    labels.push_back(fmt::format("{:.1f} dB", static_cast<float>(tenths) / 10.0f));
  }
  return labels;
}

std::expected<void, std::string> RtlSdrDevice::set_sample_rate(double hz) {
  if (lib_->rtlsdr_set_sample_rate(dev_, saturate_u32(hz)) != 0) {
    return std::unexpected(rate_refused(hz));
  }
  rate_ = hz;
  return {};
}

void RtlSdrDevice::apply_options(const DeviceOptions& options) {
  lib_->rtlsdr_set_tuner_gain_mode(dev_, options.agc ? 0 : 1);
  lib_->rtlsdr_set_agc_mode(dev_, options.agc ? 1 : 0);
  if (!options.agc && !tuner_gains_.empty()) {
    const auto last = static_cast<std::int32_t>(tuner_gains_.size()) - 1;
    lib_->rtlsdr_set_tuner_gain(dev_,
                                tuner_gains_[std::min(last, std::max(options.gain_index, 0))]);
  }

  if (kraken_ && kraken_channel_ != 0) {
    // The KrakenSDR feeds all five antennas from CH0's supply.
    if (options.bias_tee) {
      platform::diagnostic(
          "KrakenSDR CH{}: the bias tee is switched through CH0 \u2013 not from this channel",
          kraken_channel_);
    }
  } else if (kraken_) {
    if (lib_->rtlsdr_set_bias_tee_gpio != nullptr) {
      lib_->rtlsdr_set_bias_tee_gpio(dev_, 0, 0);
    } else if (lib_->rtlsdr_set_bias_tee != nullptr) {
      lib_->rtlsdr_set_bias_tee(dev_, 0);
    }
    if (lib_->rtlsdr_set_bias_tee_gpio != nullptr) {
      lib_->rtlsdr_set_bias_tee_gpio(dev_, 1, options.bias_tee ? 1 : 0);
    }
  } else if (lib_->rtlsdr_set_bias_tee != nullptr) {
    lib_->rtlsdr_set_bias_tee(dev_, options.bias_tee ? 1 : 0);
  }

  if (options.ppm != 0) lib_->rtlsdr_set_freq_correction(dev_, options.ppm);

  direct_sampling_mode_ = std::min<std::uint8_t>(options.direct_sampling, 3);
  // The automatic mode is settled by the next tuning.
  if (options.direct_sampling < 3) set_direct_sampling(options.direct_sampling);
}

bool RtlSdrDevice::set_frequency(double hz) {
  if (direct_sampling_mode_ == 3) set_direct_sampling(hz < DIRECT_SAMPLING_BELOW_HZ ? 2 : 0);
  return lib_->rtlsdr_set_center_freq(dev_, saturate_u32(std::round(hz))) == 0;
}

void RtlSdrDevice::set_direct_sampling(std::uint8_t mode) {
  if (mode == direct_sampling_applied_) return;
  if (lib_->rtlsdr_set_direct_sampling == nullptr) {
    platform::diagnostic("RTL-SDR: the driver has no direct sampling");
    return;
  }
  const int r = lib_->rtlsdr_set_direct_sampling(dev_, mode);
  platform::diagnostic("RTL-SDR direct sampling {} ({})", DIRECT_SAMPLING_NAMES[mode],
                       r == 0 ? "ok" : "not accepted");
  if (r == 0) direct_sampling_applied_ = mode;
}

std::expected<void, std::string> RtlSdrDevice::start(SampleSink sink) {
  const auto refuse = [] {
    return std::unexpected(
        std::string("RTL-SDR: the stick stopped answering \u2013 unplug it and plug it in again"));
  };
  if (given_up_) return refuse();
  stop();
  // Ending the earlier reader may itself have given the stick up.
  if (given_up_) return refuse();
  reader_context_ = std::make_shared<RtlReaderContext>(std::move(sink));
  // The run that starts the stick hears of its loss, whichever run measures later.
  gone_ = device_gone_flag();
  lib_->rtlsdr_reset_buffer(dev_);
  running_->store(true);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    reader_.emplace([running = running_, lib = lib_, dev = dev_, context = reader_context_,
                     gone = gone_, finished] {
      rtlsdr_reader_thread(running, lib, dev, *context, *gone);
      finished->store(true);
    });
  } catch (const std::system_error& error) {
    running_->store(false);
    reader_context_.reset();
    return std::unexpected(
        fmt::format("RTL-SDR: the reading thread could not be started ({})", error.what()));
  }
  reader_finished_ = std::move(finished);
  return {};
}

void RtlSdrDevice::stop() {
  if (reader_) {
    running_->store(false);
    const auto asked = std::chrono::steady_clock::now();
    while (!reader_finished_->load() &&
           std::chrono::steady_clock::now() - asked < RTLSDR_STOP_LIMIT) {
      std::this_thread::sleep_for(STOP_POLL);
    }
    if (!reader_finished_->load()) {
      platform::diagnostic(
          "ERROR RTL-SDR {}: reading thread did not end within {:.1f} s \u2013 stick "
          "given up (handle leaked)",
          name_, std::chrono::duration<double>(RTLSDR_STOP_LIMIT).count());
      given_up_ = true;
      // The thread may still be inside a read that uses the context: its own share keeps
      // the context until it ends, if it ever does. The ring behind the sink is not needed
      // for that.
      reader_context_->sink.release();
      reader_context_.reset();
      reader_->detach();
      reader_.reset();
      gone_->store(true);
      return;
    }
    reader_->join();
    reader_.reset();
  }
  reader_context_.reset();
}

std::expected<std::unique_ptr<RtlSdrDevice>, std::string> open_rtlsdr(
    const RtlSdrLoader& load, std::uint32_t index, std::chrono::milliseconds open_limit) {
  auto opened = try_open_rtlsdr(load, index, open_limit);
  if (!opened) return std::unexpected(std::move(opened.error().text));
  return std::move(*opened);
}

std::expected<std::unique_ptr<RtlSdrDevice>, RtlOpenFailure> try_open_rtlsdr(
    const RtlSdrLoader& load, std::uint32_t index, std::chrono::milliseconds open_limit) {
  // Only the open error carries advice; every other text is English already.
  const auto fail = [](std::string text) {
    std::string english = text;
    return std::unexpected(RtlOpenFailure{std::move(text), std::move(english)});
  };
  auto loaded = load();
  if (!loaded) return fail(std::move(loaded.error()));
  const auto& lib = *loaded;

  const std::uint32_t count = lib->rtlsdr_get_device_count();
  if (count == 0) return fail("RTL-SDR: no device found");
  if (index >= count) {
    return fail(fmt::format("RTL-SDR: stick #{} not found ({} connected)", index + 1, count));
  }
  const char* device_name = lib->rtlsdr_get_device_name(index);
  std::string name =
      device_name != nullptr ? without_controls(utf8_lossy(device_name)) : std::string();

  const std::string stick = fmt::format("RTL-SDR #{}", index + 1);
  const auto records = collect_rtlsdr_devices(*lib);
  const auto entries = list_rtlsdr(records);
  // Keyed by the list's id, which stays with the stick when others come and go.
  const std::string key =
      "RTL-SDR " + (index < entries.size() ? entries[index].id : fmt::format("#{}", index + 1));
  if (still_in_driver(key)) return fail(open_still_in_driver_text(stick, REPLUG_ADVICE));

  struct OpenCall {
    int result = 0;
    rtlsdr_dev* dev = nullptr;
  };
  auto call = std::make_shared<OpenCall>();
  const bool in_time =
      bounded_call([lib, call, index] { call->result = lib->rtlsdr_open(&call->dev, index); },
                   open_limit, [key] { mark_still_in_driver(key); },
                   [lib, call, key] {
                     // Opened after all, when nobody wants it any more.
                     if (call->result == 0 && call->dev != nullptr) lib->rtlsdr_close(call->dev);
                     unmark_still_in_driver(key);
                   });
  if (!in_time) {
    platform::diagnostic(
        "ERROR {}: rtlsdr_open did not return within {:.1f} s \u2013 stick given up", stick,
        std::chrono::duration<double>(open_limit).count());
    return fail(open_not_answered_text(stick, open_limit, REPLUG_ADVICE));
  }
  if (call->result != 0 || call->dev == nullptr) {
    return std::unexpected(
        RtlOpenFailure{device_error_text(stick, call->result, ErrorCodeSet::Libusb),
                       device_error_text(stick, call->result, ErrorCodeSet::Libusb,
                                         static_cast<std::uint8_t>(Language::English))});
  }
  // From here on every way out closes the stick, until the device takes it over.
  const auto close = [lib, stick](rtlsdr_dev* dev) { close_stick(lib, dev, stick); };
  std::unique_ptr<rtlsdr_dev, decltype(close)> owned(call->dev, close);
  rtlsdr_dev* const dev = owned.get();
  if (open_abandoned()) return fail(fmt::format("{}: opening was abandoned", stick));

  const int g = lib->rtlsdr_get_tuner_gains(dev, nullptr);
  if (auto fault = driver_list_fault(stick, g, "gain steps", "librtlsdr")) return fail(*fault);
  std::vector<int> tuner_gains(static_cast<std::size_t>(g));
  if (g > 0) lib->rtlsdr_get_tuner_gains(dev, tuner_gains.data());

  std::vector<std::string> serials;
  std::string serial;
  for (const auto& record : records) {
    serials.push_back(record.serial);
    if (record.index == index && serial.empty()) serial = record.serial;
  }
  const auto channel = krakensdr_channel(serials, serial);
  if (channel) name = fmt::format("KrakenSDR CH{}", *channel);

  auto device =
      std::make_unique<RtlSdrDevice>(lib, dev, std::move(name), std::move(tuner_gains), channel);
  owned.release();

  if (channel) {
    platform::diagnostic("RTL-SDR #{}: KrakenSDR channel CH{} (SN {})", index + 1, *channel,
                         serial);
    // The supply of the whole unit hangs on CH0: start with it off.
    if (*channel == 0) {
      if (lib->rtlsdr_set_bias_tee_gpio != nullptr) {
        lib->rtlsdr_set_bias_tee_gpio(dev, 0, 0);
      } else if (lib->rtlsdr_set_bias_tee != nullptr) {
        lib->rtlsdr_set_bias_tee(dev, 0);
      }
    }
  }

  if (lib->rtlsdr_set_sample_rate(dev, saturate_u32(OPENING_RATE)) != 0) {
    return fail(rate_refused(OPENING_RATE));  // dropping the device closes it
  }
  return device;
}

std::expected<std::unique_ptr<RtlSdrDevice>, std::string> open_rtlsdr(std::uint32_t index) {
  return open_rtlsdr(process_rtlsdr_loader(), index);
}

}  // namespace tarnvik
