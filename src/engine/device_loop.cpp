/*
 * Drives a real receiver for one metering run: picks and checks the sample rate, sets gain and
 * options, tunes a quarter of the rate above the wanted frequency and streams into a one-second
 * ring. The driver thread pushes samples into the ring through the sink; the loop waits on the
 * ring's condition variable, takes blocks of whole FFTs, measures and publishes them. Between
 * blocks it carries out queued commands and checks stopped_answering and device_gone, so a hung or
 * unplugged receiver ends the run with a text; on leaving it turns the bias tee off and stops the
 * device.
 */
#include "engine/device_loop.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "base/language.hpp"
#include "base/number_text.hpp"
#include "devices/device_gone.hpp"
#include "devices/gain_token.hpp"
#include "devices/sample_fifo.hpp"
#include "engine/engine.hpp"
#include "engine/float_order.hpp"

namespace tarnvik {

namespace {

constexpr double RTLSDR_RATE = 1'024'000.0;
constexpr double MIN_PREFERRED_RATE = 2'000'000.0;
constexpr double MIN_RATE = 200'000.0;
// Well above the fastest receiver of any family: a higher rate is a driver's fault.
constexpr double MAX_RATE = 100'000'000.0;
// Each wait for a block gives up after WAIT; MAX_EMPTY_WAITS of them in a row, about 3.3 s, count
// as a lost receiver.
constexpr auto WAIT = std::chrono::milliseconds(300);
constexpr int MAX_EMPTY_WAITS = 11;

std::int32_t clamp_gain(std::int64_t g, std::size_t n) {
  // With n = 5, 9 gives 4 and -1 gives 0; an empty list gives 0.
  const std::int64_t top = static_cast<std::int64_t>(std::max<std::size_t>(n, 1)) - 1;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(g, 0, top));
}

// Skips the samples delivered while the receiver settles after tuning.
void skip_settle(SampleFifo& fifo, const SdrDevice& device, double fs) {
  std::uint64_t w;
  {
    std::lock_guard<std::mutex> guard(fifo.lock);
    w = fifo.write_pos;
  }
  // The write position is taken first, so the skip counts from samples already delivered; at 2
  // MS/s the 0.05 s minimum skips 100,000 samples. A NaN settle time also falls back to 0.05.
  double settle = device.settle_time();
  if (std::isnan(settle) || settle < 0.05) settle = 0.05;
  const double skip_d = settle * fs;
  // A huge settle time saturates instead of overflowing the conversion.
  const std::uint64_t skip = skip_d >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() / 2
                                              : static_cast<std::uint64_t>(skip_d);
  std::lock_guard<std::mutex> guard(fifo.lock);
  // The reader only moves forward; one already past the settle point stays there.
  if (fifo.read_pos < w + skip) fifo.read_pos = w + skip;
}

std::string lost_text() {
  return std::string(tr("Verbindung zum Empfänger verloren.", "Connection to the receiver lost.",
                        "Connexion au récepteur perdue."));
}

}  // namespace

std::int32_t default_gain_index(DeviceKind kind, const std::vector<std::string>& gains) {
  const auto n = static_cast<std::int64_t>(gains.size());
  switch (kind) {
    case DeviceKind::SdrPlay:
      // SdrPlay: index 2, or the last one when fewer than three gains are listed. Airspy gets 15,
      // which clamp_gain later caps to the list.
      return static_cast<std::int32_t>(std::min<std::int64_t>(std::max<std::int64_t>(n - 1, 0), 2));
    case DeviceKind::Airspy:
      return 15;
    case DeviceKind::RtlSdr:
      break;
  }
  // RTL-SDR: the entry whose parsed value is least in total order, the first among equals;
  // unparsable entries are skipped. With none parsed, three quarters up the list, e.g. 6 of 8.
  std::optional<std::pair<std::int32_t, float>> best;
  for (std::size_t i = 0; i < gains.size(); ++i) {
    auto r = parse_gain_token(static_cast<std::int32_t>(i), gains[i]);
    if (r && (!best || total_order_less(r->second, best->second))) best = r;
  }
  if (best) return best->first;
  return static_cast<std::int32_t>((3 * n) / 4);
}

std::uint64_t device_block_len(double sample_rate, std::uint64_t fft_len) {
  // At 2,048,000 S/s the FFT is 8,192 long and 0.03 * 2,048,000 / 8,192 = 7.5 rounds to 8, so a
  // block is 65,536 samples, about 32 ms.
  const double k = std::max(std::round(0.03 * sample_rate / static_cast<double>(fft_len)), 2.0);
  return static_cast<std::uint64_t>(k) * fft_len;
}

void take_block(SampleFifo& fifo, std::span<Complex> block) {
  const std::uint64_t capacity = fifo.capacity();
  // Fell more than a ring behind: resume at the oldest sample still there.
  if (fifo.read_pos + capacity < fifo.write_pos) fifo.read_pos = fifo.write_pos - capacity;
  const auto start = static_cast<std::size_t>(fifo.read_pos % capacity);
  // The block may wrap: with capacity 10, read_pos 8 and 5 samples, the first copy takes positions
  // 8–9 and the second 0–2.
  const std::size_t first = std::min<std::size_t>(block.size(), capacity - start);
  std::copy_n(fifo.buffer.data() + start, first, block.data());
  std::copy_n(fifo.buffer.data(), block.size() - first, block.data() + first);
  fifo.read_pos += block.size();
}

std::optional<std::string> run_device_loop(MeterShared& shared, CommandReceiver& commands,
                                           const Notify& notify, DeviceKind kind,
                                           const std::string& device_id, double freq_hz,
                                           std::optional<std::int32_t> saved_gain, bool bias,
                                           std::uint64_t tuning, const DeviceOpener& open) {
  auto opened = open(kind, device_id);
  // Left while it opened: the receiver is closed at once, nothing is set up or streamed.
  if (thread_run_left(shared)) return std::nullopt;
  if (!opened) return opened.error();
  return run_opened_device(std::move(*opened), shared, commands, notify, freq_hz, saved_gain, bias,
                           tuning);
}

std::optional<std::string> run_opened_device(std::unique_ptr<SdrDevice> device, MeterShared& shared,
                                             CommandReceiver& commands, const Notify& notify,
                                             double freq_hz, std::optional<std::int32_t> saved_gain,
                                             bool bias, std::uint64_t tuning) {
  const DeviceKind kind = device->kind();
  // Rate: RTL-SDR always 1,024,000; the others the smallest offered rate of at least 2 MS/s.
  if (kind == DeviceKind::RtlSdr) {
    (void)device->set_sample_rate(RTLSDR_RATE);
  } else {
    std::optional<double> pick;
    for (double r : device->sample_rates()) {
      if (r >= MIN_PREFERRED_RATE && r <= MAX_RATE && (!pick || r < *pick)) pick = r;
    }
    if (pick) (void)device->set_sample_rate(*pick);
  }
  // A receiver that stopped answering in any call ends the run with a text that says so.
  if (auto stuck = device->stopped_answering()) return stuck;
  const double fs = device->sample_rate();
  // Written as a negated comparison so that a NaN rate is refused as too low.
  if (!(fs >= MIN_RATE)) return fmt::format("{}: sample rate {} too low", device->name(), fs);
  if (fs > MAX_RATE) return fmt::format("{}: sample rate {} too high", device->name(), fs);

  const std::vector<std::string> gains = device->gains();
  const std::int32_t gain_index =
      clamp_gain(saved_gain ? *saved_gain : default_gain_index(kind, gains), gains.size());

  DeviceOptions options;
  options.gain_index = gain_index;
  options.lna_state = gain_index;
  options.if_gain_reduction = 40;
  options.ppm = 0;
  options.settle_ms = 6;
  options.antenna = 0;
  options.direct_sampling = 0;
  options.agc = false;
  options.bias_tee = bias;
  options.packing = false;
  device->apply_options(options);
  if (auto stuck = device->stopped_answering()) return stuck;

  // Tuning a quarter rate above puts the wanted carrier at -fs/4, the bin Engine centres its
  // search on.
  if (!device->set_frequency(freq_hz + 0.25 * fs)) {
    if (auto stuck = device->stopped_answering()) return stuck;
    return fmt::format("{}: {:.3f} MHz not accepted", device->name(),
                       round_half_away(freq_hz / 1'000'000.0, 3));
  }

  Engine engine(fs);
  const std::uint64_t block_len = device_block_len(fs, engine.fft_len);
  std::vector<Complex> block(static_cast<std::size_t>(block_len));
  // The ring holds one second of samples; the sink owns it through the shared pointer, so it stays
  // valid for the driver as long as the sink exists.
  auto fifo = std::make_shared<SampleFifo>(static_cast<std::size_t>(fs));
  SampleSink sink = [fifo](std::span<const Complex> run) { fifo->push(run); };

  // A thread bound to no run shares the flag with every other such run: it may still be up
  // from an earlier one (a stick given up by its stop, or gone after that run last looked),
  // and must not end this one.
  device_gone().store(false);
  if (auto started = device->start(std::move(sink)); !started) {
    if (auto stuck = device->stopped_answering()) return stuck;
    return started.error();
  }
  skip_settle(*fifo, *device, fs);

  shared.set_status(MeterStatus{MeterStatus::Running{device->name(), gains, gain_index}});
  if (notify) notify();

  std::optional<std::string> lost;
  int empty_waits = 0;
  for (;;) {
    bool stop = false;
    while (auto cmd = commands.try_recv()) {
      if (auto* r = std::get_if<MeterCommand::Retune>(&cmd->value)) {
        (void)device->set_frequency(r->freq_hz + 0.25 * fs);
        skip_settle(*fifo, *device, fs);
        engine.reset_smoothing();
        tuning = r->tuning;
      } else if (auto* g = std::get_if<MeterCommand::SetGain>(&cmd->value)) {
        const std::int32_t index = clamp_gain(g->index, gains.size());
        options.gain_index = index;
        options.lna_state = index;
        device->apply_options(options);
        shared.set_status(MeterStatus{MeterStatus::Running{device->name(), gains, index}});
      } else if (auto* b = std::get_if<MeterCommand::SetBias>(&cmd->value)) {
        options.bias_tee = b->on;
        device->apply_options(options);
      } else {
        stop = true;  // the rest of the batch is still carried out
      }
    }
    // A control call that did not return in time: nothing more is measured. The run's
    // lost flag, which a give-up may raise, is taken with it.
    if (auto stuck = device->stopped_answering()) {
      device_gone().store(false);
      lost = std::move(stuck);
      break;
    }
    if (stop) break;

    const auto deadline = std::chrono::steady_clock::now() + WAIT;
    std::unique_lock<std::mutex> lk(fifo->lock);
    bool have_block = true;
    // Loops to ride out spurious wake-ups; the one deadline bounds the whole wait at WAIT.
    while (fifo->write_pos < fifo->read_pos + block_len) {
      if (fifo->data_ready.wait_until(lk, deadline) == std::cv_status::timeout) {
        have_block = false;
        break;
      }
    }
    if (!have_block) {
      lk.unlock();
      // exchange clears the flag as it reads it, so one report ends only this run.
      if (device_gone().exchange(false)) {
        lost = lost_text();
        break;
      }
      const bool alive = device->is_alive();
      if (auto stuck = device->stopped_answering()) {
        device_gone().store(false);
        lost = std::move(stuck);
        break;
      }
      // empty_waits resets after each block, so only consecutive empty waits count toward the
      // limit.
      ++empty_waits;
      if (!alive || empty_waits >= MAX_EMPTY_WAITS) {
        lost = lost_text();
        break;
      }
      continue;
    }

    // Still under the ring lock, as take_block requires; the lock is dropped before the FFT so the
    // driver can keep pushing.
    take_block(*fifo, block);
    lk.unlock();

    Measurement m = engine.process(block);
    m.tuning = tuning;
    publish_measurement(shared, std::move(m), notify);
    empty_waits = 0;
  }

  // The bias tee is switched off before stopping, however the loop ended.
  options.bias_tee = false;
  device->apply_options(options);
  device->stop();
  return lost;
}

}  // namespace tarnvik
