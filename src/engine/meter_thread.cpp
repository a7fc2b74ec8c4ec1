/*
 * Starts and runs a measuring thread. spawn_meter refuses while a run is opening or running, makes
 * a command channel, begins a run in the shared state, drops any leftover measurement and moves
 * everything into a detached thread. That thread binds itself to the run, then runs the synthetic
 * loop or, once earlier threads of the same receiver family have left the driver, the device loop.
 * It always ends through finish_thread, so the run leaves Opening or Running whatever happened.
 * The window and console bodies differ only in whether a repaint callback is passed.
 */
#include "engine/meter_thread.hpp"

#include <fmt/format.h>

#include <exception>
#include <system_error>
#include <thread>

#include "base/language.hpp"
#include "devices/driver_open.hpp"
#include "engine/demo_signal.hpp"
#include "engine/device_loop.hpp"
#include "platform/thread_name.hpp"

namespace tarnvik {

namespace {

// For a run whose family's earlier measuring thread is still busy in the driver.
std::string earlier_run_busy_text(DeviceKind kind) {
  // Any kind other than the two named ones gets the RTL-SDR name.
  const std::string_view family = kind == DeviceKind::Airspy    ? "Airspy"
                                  : kind == DeviceKind::SdrPlay ? "SDRplay"
                                                                : "RTL-SDR";
  // Truncated to whole seconds, so the 40 000 ms limit reads as 40 s.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(EARLIER_THREADS_LIMIT);
  return fmt::format(
      fmt::runtime(tr("{}: die vorige Messung steckt nach {} s noch im Treiber \u2013 den "
                      "Empfänger aus- und wieder einstecken",
                      "{}: the previous measurement is still inside the driver after {} s "
                      "\u2013 unplug its receiver and plug it in again",
                      "{} : la mesure précédente est encore dans le pilote après {} s \u2013 "
                      "débranchez son récepteur et rebranchez-le")),
      family, seconds.count());
}

void run_meter(MeterRequest request, const Notify& notify, const std::function<void()>& repaint) {
  bind_thread_to_run(request.run);
  if (request.run != 0) {
    // Installs a check that reports whether this thread's run has been left; a run-0 thread
    // installs none.
    bind_open_abandoned([shared = request.shared] { return thread_run_left(*shared); });
  }
  std::optional<std::string> failure;
  try {
    if (!request.device_id) {
      failure =
          run_demo_loop(*request.shared, request.commands, notify, DEMO_PAUSE, request.tuning);
    } else {
      // Only a receiver run waits; the synthetic signal opens nothing and starts at once.
      switch (wait_for_earlier_threads(*request.shared, request.run)) {
        case EarlierThreads::Gone:
          failure = run_device_loop(*request.shared, request.commands, notify, request.kind,
                                    *request.device_id, request.freq_hz, request.saved_gain,
                                    request.bias, request.tuning, request.open);
          break;
        case EarlierThreads::StillThere:
          failure = earlier_run_busy_text(request.kind);
          break;
        // The user stopped before the earlier threads ended: nothing is opened and no failure is
        // reported.
        case EarlierThreads::Left:
          break;
      }
    }
  } catch (const std::exception& e) {
    // Out of memory, mostly after a driver reported absurd sizes: the run fails, the
    // program goes on.
    failure = fmt::format(
        "{} ({})",
        tr("Messung abgebrochen: zu wenig Speicher", "Measuring failed: not enough memory",
           "Mesure interrompue : mémoire insuffisante"),
        e.what());
  }
  // Reached on every path, including after an exception, so the thread leaves live_threads and any
  // run waiting behind it wakes.
  finish_thread(*request.shared, request.run,
                failure ? MeterStatus{MeterStatus::Failed{std::move(*failure)}}
                        : MeterStatus{MeterStatus::Idle{}});
  if (repaint) repaint();
  // Removes the check installed at the start of the thread.
  bind_open_abandoned(nullptr);
  // The request (receiving end, shared reference) is released when it goes out of scope.
}

}  // namespace

void meter_thread(MeterRequest request, std::function<void()> repaint) {
  // One callback serves both as the per-measurement notify and as the end-of-run repaint.
  const Notify notify = repaint;
  run_meter(std::move(request), notify, repaint);
}

void meter_thread_console(MeterRequest request) {
  const Notify nothing;
  run_meter(std::move(request), nothing, nullptr);
}

std::optional<CommandSender> spawn_meter(const std::shared_ptr<MeterShared>& shared,
                                         MeterStart start, std::function<void()> repaint) {
  {
    const MeterStatus now = meter_status(*shared);
    if (now.is_opening() || now.is_running()) return std::nullopt;
  }
  auto [sender, receiver] = make_channel<MeterCommand>();
  const std::uint64_t run =
      begin_run(*shared, start.device_id ? std::optional(start.kind) : std::nullopt);
  // Drops a measurement left from an earlier run, so the new run's consumer does not see it first.
  shared->take_latest();
  MeterRequest request{std::move(receiver),  start.kind, std::move(start.device_id),
                       start.saved_gain,     shared,     start.freq_hz,
                       start.bias,           run,        start.tuning,
                       std::move(start.open)};
  try {
    std::thread([request = std::move(request), repaint = std::move(repaint)]() mutable {
      platform::set_current_thread_name("meter");
      if (repaint) {
        meter_thread(std::move(request), std::move(repaint));
      } else {
        meter_thread_console(std::move(request));
      }
    }).detach();
  } catch (const std::system_error& e) {
    // Without a thread nothing would ever leave Opening; say why instead.
    finish_thread(*shared, run,
                  MeterStatus{MeterStatus::Failed{
                      fmt::format("could not start the measuring thread: {}", e.what())}});
    return std::nullopt;
  }
  return sender;
}

void stop_meter(std::optional<CommandSender>& commands) {
  if (!commands) return;
  (void)commands->send(MeterCommand{MeterCommand::Stop{}});
  commands.reset();
}

}  // namespace tarnvik
