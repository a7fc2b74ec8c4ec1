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

// The driver takes unsigned 32-bit values: saturate at both ends, NaN gives 0.
std::uint32_t saturate_u32(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 4'294'967'295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

std::string rate_refused(double hz) {
  return fmt::format("RTL-SDR: sample rate {} not supported", hz);
}

// Lets go of a stick's handle by its road: the reader it was given up with is joined
// first, since it may still be inside a read that uses the handle.
void close_stick(DriverRoad& road, const std::shared_ptr<const RtlSdrLib>& lib, rtlsdr_dev* dev,
                 std::shared_ptr<std::thread> reader = nullptr) {
  road.close("rtlsdr_close", [lib, dev, reader] {
    if (reader && reader->joinable()) reader->join();
    lib->rtlsdr_close(dev);
  });
}

}  // namespace

RtlSdrDevice::RtlSdrDevice(std::shared_ptr<const RtlSdrLib> lib, rtlsdr_dev* dev, DriverRoad road,
                           std::string name, std::vector<int> tuner_gains,
                           std::optional<std::uint8_t> kraken_channel)
    : name_(std::move(name)),
      tuner_gains_(std::move(tuner_gains)),
      lib_(std::move(lib)),
      dev_(dev),
      road_(std::move(road)),
      kraken_(kraken_channel.has_value()),
      kraken_channel_(kraken_channel.value_or(0)) {}

RtlSdrDevice::~RtlSdrDevice() {
  stop();
  close_stick(road_, lib_, dev_, std::move(abandoned_reader_));
}

std::optional<std::string> RtlSdrDevice::stopped_answering() const {
  if (!road_.given_up()) return std::nullopt;
  return road_.stopped_answering_text();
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
  const std::uint32_t value = saturate_u32(hz);
  if (control("rtlsdr_set_sample_rate", [value](const RtlSdrLib& lib, rtlsdr_dev* dev) {
        return lib.rtlsdr_set_sample_rate(dev, value);
      }) != 0) {
    return std::unexpected(rate_refused(hz));
  }
  rate_ = hz;
  return {};
}

void RtlSdrDevice::apply_options(const DeviceOptions& options) {
  const int manual = options.agc ? 0 : 1;
  control("rtlsdr_set_tuner_gain_mode", [manual](const RtlSdrLib& lib, rtlsdr_dev* dev) {
    return lib.rtlsdr_set_tuner_gain_mode(dev, manual);
  });
  control("rtlsdr_set_agc_mode", [agc = 1 - manual](const RtlSdrLib& lib, rtlsdr_dev* dev) {
    return lib.rtlsdr_set_agc_mode(dev, agc);
  });
  if (!options.agc && !tuner_gains_.empty()) {
    const auto last = static_cast<std::int32_t>(tuner_gains_.size()) - 1;
    const int gain = tuner_gains_[std::min(last, std::max(options.gain_index, 0))];
    control("rtlsdr_set_tuner_gain", [gain](const RtlSdrLib& lib, rtlsdr_dev* dev) {
      return lib.rtlsdr_set_tuner_gain(dev, gain);
    });
  }

  const int bias = options.bias_tee ? 1 : 0;
  if (kraken_ && kraken_channel_ != 0) {
    // The KrakenSDR feeds all five antennas from CH0's supply.
    if (options.bias_tee) {
      platform::diagnostic(
          "KrakenSDR CH{}: the bias tee is switched through CH0 \u2013 not from this channel",
          kraken_channel_);
    }
  } else if (kraken_) {
    if (lib_->rtlsdr_set_bias_tee_gpio != nullptr) {
      control("rtlsdr_set_bias_tee_gpio", [](const RtlSdrLib& lib, rtlsdr_dev* dev) {
        return lib.rtlsdr_set_bias_tee_gpio(dev, 0, 0);
      });
      control("rtlsdr_set_bias_tee_gpio", [bias](const RtlSdrLib& lib, rtlsdr_dev* dev) {
        return lib.rtlsdr_set_bias_tee_gpio(dev, 1, bias);
      });
    } else if (lib_->rtlsdr_set_bias_tee != nullptr) {
      control("rtlsdr_set_bias_tee", [](const RtlSdrLib& lib, rtlsdr_dev* dev) {
        return lib.rtlsdr_set_bias_tee(dev, 0);
      });
    }
  } else if (lib_->rtlsdr_set_bias_tee != nullptr) {
    control("rtlsdr_set_bias_tee", [bias](const RtlSdrLib& lib, rtlsdr_dev* dev) {
      return lib.rtlsdr_set_bias_tee(dev, bias);
    });
  }

  if (options.ppm != 0) {
    control("rtlsdr_set_freq_correction",
            [ppm = options.ppm](const RtlSdrLib& lib, rtlsdr_dev* dev) {
              return lib.rtlsdr_set_freq_correction(dev, ppm);
            });
  }

  direct_sampling_mode_ = std::min<std::uint8_t>(options.direct_sampling, 3);
  // The automatic mode is settled by the next tuning.
  if (options.direct_sampling < 3) set_direct_sampling(options.direct_sampling);
}

bool RtlSdrDevice::set_frequency(double hz) {
  if (direct_sampling_mode_ == 3) set_direct_sampling(hz < DIRECT_SAMPLING_BELOW_HZ ? 2 : 0);
  const std::uint32_t value = saturate_u32(std::round(hz));
  return control("rtlsdr_set_center_freq", [value](const RtlSdrLib& lib, rtlsdr_dev* dev) {
           return lib.rtlsdr_set_center_freq(dev, value);
         }) == 0;
}

void RtlSdrDevice::set_direct_sampling(std::uint8_t mode) {
  if (mode == direct_sampling_applied_) return;
  if (lib_->rtlsdr_set_direct_sampling == nullptr) {
    platform::diagnostic("RTL-SDR: the driver has no direct sampling");
    return;
  }
  const auto r =
      control("rtlsdr_set_direct_sampling", [mode](const RtlSdrLib& lib, rtlsdr_dev* dev) {
        return lib.rtlsdr_set_direct_sampling(dev, mode);
      });
  if (!r) return;
  platform::diagnostic("RTL-SDR direct sampling {} ({})", DIRECT_SAMPLING_NAMES[mode],
                       *r == 0 ? "ok" : "not accepted");
  if (*r == 0) direct_sampling_applied_ = mode;
}

std::expected<void, std::string> RtlSdrDevice::start(SampleSink sink) {
  if (road_.given_up()) return std::unexpected(*stopped_answering());
  stop();
  // Ending the earlier reader may itself have given the stick up.
  if (road_.given_up()) return std::unexpected(*stopped_answering());
  if (!control("rtlsdr_reset_buffer", [](const RtlSdrLib& lib, rtlsdr_dev* dev) {
        return lib.rtlsdr_reset_buffer(dev);
      })) {
    return std::unexpected(*stopped_answering());
  }
  reader_context_ = std::make_shared<RtlReaderContext>(std::move(sink));
  // The run that starts the stick hears of its loss, whichever run measures later.
  gone_ = device_gone_flag();
  running_->store(true);
  try {
    reader_ = std::make_shared<std::thread>(
        [running = running_, lib = lib_, dev = dev_, context = reader_context_, gone = gone_] {
          rtlsdr_reader_thread(running, lib, dev, *context, *gone);
        });
  } catch (const std::system_error& error) {
    running_->store(false);
    reader_context_.reset();
    return std::unexpected(
        fmt::format("RTL-SDR: the reading thread could not be started ({})", error.what()));
  }
  return {};
}

void RtlSdrDevice::stop() {
  if (reader_) {
    running_->store(false);
    // The reader's last read is a call into the driver like any other: it ends within the
    // limit, or the stick is given up with it (the road then closes the handle only after
    // the reader has ended). A stick given up in another call is not waited for at all.
    const bool given_up_before = road_.given_up();
    if (given_up_before ||
        !road_.run("rtlsdr_read_sync", RTLSDR_STOP_LIMIT, [reader = reader_] { reader->join(); })) {
      // The thread may still be inside a read that uses the context: its own share keeps
      // the context until it ends, if it ever does. The ring behind the sink is not needed
      // for that. The reader itself goes to the close, which joins it first.
      reader_context_->sink.release();
      reader_context_.reset();
      abandoned_reader_ = std::exchange(reader_, nullptr);
      gone_->store(true);
      return;
    }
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
  // A text in the interface language, and the same in English for the diagnostic line.
  const auto fail_in = [](const auto& make) {
    return std::unexpected(RtlOpenFailure{make(current_language()),
                                          make(static_cast<std::uint8_t>(Language::English))});
  };
  auto loaded = load();
  if (!loaded) return fail(std::move(loaded.error()));
  const auto& lib = *loaded;

  const std::string stick = fmt::format("RTL-SDR #{}", index + 1);
  // The count and the list of the sticks belong to no one stick; each is bounded.
  DriverRoad listing(stick, "");
  const auto not_answered = [&](std::chrono::milliseconds limit) {
    return fail_in([&](std::uint8_t lang) {
      return open_not_answered_text(stick, limit, REPLUG_ADVICE, lang);
    });
  };
  const auto count = listing.call("rtlsdr_get_device_count", DEVICE_LIST_LIMIT,
                                  [lib] { return lib->rtlsdr_get_device_count(); });
  if (!count) return not_answered(DEVICE_LIST_LIMIT);
  if (*count == 0) return fail("RTL-SDR: no device found");
  if (index >= *count) {
    return fail(fmt::format("RTL-SDR: stick #{} not found ({} connected)", index + 1, *count));
  }
  const auto name_and_records =
      listing.call("rtlsdr_get_device_usb_strings", DEVICE_LIST_LIMIT, [lib, index] {
        const char* device_name = lib->rtlsdr_get_device_name(index);
        return std::pair(
            device_name != nullptr ? without_controls(utf8_lossy(device_name)) : std::string(),
            collect_rtlsdr_devices(*lib));
      });
  if (!name_and_records) return not_answered(DEVICE_LIST_LIMIT);
  std::string name = name_and_records->first;
  const auto& records = name_and_records->second;
  const auto entries = list_rtlsdr(records);
  // Keyed by the list's id, which stays with the stick when others come and go.
  const std::string key =
      "RTL-SDR " + (index < entries.size() ? entries[index].id : fmt::format("#{}", index + 1));
  if (auto holder = still_in_driver(key)) {
    return fail_in([&](std::uint8_t lang) {
      return still_in_driver_text(stick, *holder, REPLUG_ADVICE, lang);
    });
  }

  struct OpenCall {
    int result = 0;
    rtlsdr_dev* dev = nullptr;
  };
  auto call = std::make_shared<OpenCall>();
  const bool in_time =
      bounded_call([lib, call, index] { call->result = lib->rtlsdr_open(&call->dev, index); },
                   open_limit, [key] { mark_still_in_driver(key, "rtlsdr_open"); },
                   [lib, call, key] {
                     // Opened after all, when nobody wants it any more.
                     if (call->result == 0 && call->dev != nullptr) lib->rtlsdr_close(call->dev);
                     unmark_still_in_driver(key);
                   });
  if (!in_time) {
    platform::diagnostic(
        "ERROR {}: rtlsdr_open did not return within {:.1f} s \u2013 stick given up", stick,
        std::chrono::duration<double>(open_limit).count());
    return not_answered(open_limit);
  }
  if (call->result != 0 || call->dev == nullptr) {
    return std::unexpected(
        RtlOpenFailure{device_error_text(stick, call->result, ErrorCodeSet::Libusb),
                       device_error_text(stick, call->result, ErrorCodeSet::Libusb,
                                         static_cast<std::uint8_t>(Language::English))});
  }
  // From here on every call takes the stick's road, and every way out closes the stick by
  // it, until the device takes both over.
  DriverRoad road(stick, key);
  const auto close = [&road, lib](rtlsdr_dev* dev) { close_stick(road, lib, dev); };
  std::unique_ptr<rtlsdr_dev, decltype(close)> owned(call->dev, close);
  rtlsdr_dev* const dev = owned.get();
  if (open_abandoned()) return fail(fmt::format("{}: opening was abandoned", stick));
  const auto given_up = [&] {
    return fail_in([&](std::uint8_t lang) { return road.stopped_answering_text(lang); });
  };

  const auto g = road.call("rtlsdr_get_tuner_gains", DEVICE_CONTROL_LIMIT,
                           [lib, dev] { return lib->rtlsdr_get_tuner_gains(dev, nullptr); });
  if (!g) return given_up();
  if (auto fault = driver_list_fault(stick, *g, "gain steps", "librtlsdr")) return fail(*fault);
  // A tuner that reports no gains (a count of zero or an error) has an empty list.
  std::vector<int> tuner_gains;
  if (*g > 0) {
    auto read = road.call("rtlsdr_get_tuner_gains", DEVICE_CONTROL_LIMIT, [lib, dev, n = *g] {
      std::vector<int> steps(static_cast<std::size_t>(n));
      lib->rtlsdr_get_tuner_gains(dev, steps.data());
      return steps;
    });
    if (!read) return given_up();
    tuner_gains = std::move(*read);
  }

  std::vector<std::string> serials;
  std::string serial;
  for (const auto& record : records) {
    serials.push_back(record.serial);
    if (record.index == index && serial.empty()) serial = record.serial;
  }
  const auto channel = krakensdr_channel(serials, serial);
  if (channel) name = fmt::format("KrakenSDR CH{}", *channel);

  auto device = std::make_unique<RtlSdrDevice>(lib, dev, road, std::move(name),
                                               std::move(tuner_gains), channel);
  owned.release();

  if (channel) {
    platform::diagnostic("RTL-SDR #{}: KrakenSDR channel CH{} (SN {})", index + 1, *channel,
                         serial);
    // The supply of the whole unit hangs on CH0: start with it off.
    if (*channel == 0) {
      road.run("rtlsdr_set_bias_tee", DEVICE_CONTROL_LIMIT, [lib, dev] {
        if (lib->rtlsdr_set_bias_tee_gpio != nullptr) {
          lib->rtlsdr_set_bias_tee_gpio(dev, 0, 0);
        } else if (lib->rtlsdr_set_bias_tee != nullptr) {
          lib->rtlsdr_set_bias_tee(dev, 0);
        }
      });
    }
  }

  const auto rate = road.call("rtlsdr_set_sample_rate", DEVICE_CONTROL_LIMIT, [lib, dev] {
    return lib->rtlsdr_set_sample_rate(dev, saturate_u32(OPENING_RATE));
  });
  if (!rate) return given_up();  // dropping the device closes it
  if (*rate != 0) return fail(rate_refused(OPENING_RATE));
  return device;
}

std::expected<std::unique_ptr<RtlSdrDevice>, std::string> open_rtlsdr(std::uint32_t index) {
  return open_rtlsdr(process_rtlsdr_loader(), index);
}

}  // namespace tarnvik
