#include "devices/sdrplay/sdrplay_probe.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <thread>

#include "devices/sdrplay/sdrplay_lib.hpp"
#include "platform/child_process.hpp"
#include "platform/diagnostic.hpp"
#include "platform/end_request.hpp"
#include "platform/environment.hpp"
#include "platform/standard_streams.hpp"

namespace tarnvik {

std::atomic<bool> SDRPLAY_SERVICE_OK{false};
std::atomic<bool> IN_PROBE_CHILD{false};

namespace {

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(20);

std::string crash_verdict(std::uint32_t exit_code) {
  return fmt::format(
      "SDRplay: the SDRplay service is in a broken state (device search crashed{}). Restart the "
      "SDRplay service or unplug and replug the RSP, then press \U0001F504.",
      fmt::format(", code {:#x}", exit_code));
}

constexpr std::string_view HANG_VERDICT =
    "SDRplay: the SDRplay service does not answer (device search hangs). Restart the SDRplay "
    "service or unplug and replug the RSP.";

std::expected<void, std::string> passed() {
  SDRPLAY_SERVICE_OK.store(true);
  return {};
}

std::expected<void, std::string> failed(std::string verdict) {
  platform::diagnostic("{}", verdict);
  return std::unexpected(std::move(verdict));
}

// Watches one probe child until `deadline`: nothing when a request to end from outside
// ended it and `last_try` is false, else the outcome of the check.
std::optional<std::expected<void, std::string>> watch_probe(
    platform::ChildProcess& child, std::chrono::steady_clock::time_point deadline, bool last_try) {
  for (;;) {
    auto state = child.try_wait();
    // The state is unknown: a hang to the user, but the child is no longer ours to end.
    if (!state) break;
    if (*state) {
      if (child.ended_by_end_request()) {
        // Mostly the program is ending with it: then there is no verdict at all.
        if (platform::end_requested()) return std::unexpected(std::string());
        if (!last_try) return std::nullopt;
      }
      const std::uint32_t code = **state;
      if (code == 0 || code == 3) return passed();
      return failed(crash_verdict(code));
    }
    // The program is ending (the request that ended a first child may reach it only after
    // that child's end was seen): no verdict, whatever this child still does.
    if (platform::end_requested()) {
      child.terminate();
      (void)child.wait();
      return std::unexpected(std::string());
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
  child.terminate();  // a failure to terminate leaves nothing better to do than wait
  (void)child.wait();
  if (platform::end_requested()) return std::unexpected(std::string());
  return failed(std::string(HANG_VERDICT));
}

}  // namespace

std::expected<void, std::string> check_sdrplay_service(const SdrplayProbeSetup& setup) {
  if (SDRPLAY_SERVICE_OK.load()) return {};
  if (IN_PROBE_CHILD.load() || platform::env_var("VELMORA_NO_SDRPLAY_PROBE")) return passed();

  // The running program's own file, not the path it was started from: after an upgrade
  // that path holds another program, or nothing.
  const std::filesystem::path program =
      setup.program ? *setup.program : std::filesystem::path(platform::RUNNING_PROGRAM);
  // A retry does not extend the check: the search waits for it as for one child.
  const auto deadline = std::chrono::steady_clock::now() + setup.limit;
  // A child ended by Ctrl+C or the like, while the program itself goes on, was either sent
  // the request alone or ended by its own hand (a library can do that as it loads): ask
  // once more, then take such an end for what it is, a search that did not run.
  constexpr int TRIES = 2;
  for (int attempt = 1;; ++attempt) {
    auto child = platform::ChildProcess::spawn(program, {"--sdrplay-probe"});
    if (!child) return passed();
    if (auto outcome = watch_probe(*child, deadline, attempt == TRIES)) return *outcome;
  }
}

int sdrplay_probe_main() {
  IN_PROBE_CHILD.store(true);
  auto api = load_sdrplay_api();
  if (!api) {
    platform::write_line(stdout, api.error());
    return 3;
  }
  const auto devices = list_sdrplay(**api);
  platform::write_line(stdout, fmt::format("{}", devices.size()));
  return 0;
}

}  // namespace tarnvik
