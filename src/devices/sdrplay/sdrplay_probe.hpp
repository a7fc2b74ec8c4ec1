#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnvik {

// Set once a probe passed or was skipped: the service is trusted for the rest of the run.
extern std::atomic<bool> SDRPLAY_SERVICE_OK;
// Set in the probe child itself, whose own checks must pass at once.
extern std::atomic<bool> IN_PROBE_CHILD;

inline constexpr std::chrono::milliseconds SDRPLAY_PROBE_LIMIT{10'000};

// How the probe child is run: by default the running program itself, for up to 10 s.
struct SdrplayProbeSetup {
  std::optional<std::filesystem::path> program;  // empty: the running program
  std::chrono::milliseconds limit = SDRPLAY_PROBE_LIMIT;
};

// Runs one device search in a child process ("--sdrplay-probe") before this process dares
// one itself: a crash or a hang of the SDRplay service then costs the child, not us. Gives
// nothing when the search may go ahead, else the verdict text (also written to standard
// error). Blocks for as long as the child runs, at most `limit` in all. A child ended by a
// request to end from outside (Ctrl+C) gives no verdict: while the program itself is ending
// that is an empty text, nothing written and nothing trusted; otherwise the check starts one
// new child, and a second such end is a crash like any other.
std::expected<void, std::string> check_sdrplay_service(const SdrplayProbeSetup& setup = {});

// The probe child's whole work: load the API, search the devices, print their number.
// Returns the exit code: 0 when the search ran, 3 when the API could not be loaded.
int sdrplay_probe_main();

}  // namespace tarnvik
