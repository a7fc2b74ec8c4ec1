#pragma once

#include <chrono>
#include <string>

namespace tarnvik::test {

// How long a test waits for what must happen before it takes it for never happening. Only
// a fault ever waits this long: a machine loaded many times over takes minutes for what
// takes a second here, so a wait this long is never a test's measure of speed.
inline constexpr std::chrono::seconds PATIENCE{600};

// A `timeout` prefix for a command run through the shell: a run that never ends becomes a
// failure after PATIENCE, with `signal` (a name such as TERM or KILL).
inline std::string within_patience(const char* signal = "TERM") {
  return "timeout -s " + std::string(signal) + " " + std::to_string(PATIENCE.count()) + " ";
}

}  // namespace tarnvik::test
