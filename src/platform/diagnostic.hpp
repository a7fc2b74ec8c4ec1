#pragma once

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace tarnvik::platform {

// Hands `line` to the process's diagnostics writer and returns at once; the writer puts it
// out with a line break in a single write. (Into a regular file, which cannot stop taking
// lines, the line is written at once by the caller.) Never throws, never waits for standard error
// and never reports: a closed, full or broken stream simply loses the line, and so does a queue
// that is already full (about a megabyte: the stream has stopped taking lines, a pipe nobody
// reads), because a diagnostic must neither end nor stop the thread that writes it.
void write_diagnostic_line(std::string_view line) noexcept;

// Writes `line` and a line break to standard error in this thread, in a single write where
// the stream takes it (the rest of a partial write follows). Blocks while the stream is
// full, also when its descriptor does not wait; false when the line was lost. The writer's own
// output; also for a forked child.
bool write_line_now(std::string_view line) noexcept;

// At the end of the process: lets the writer put out what is queued. Returns true when
// nothing is left, false when nothing went out for half a second (standard error is stuck),
// so the end of the process never waits on a stream nobody reads.
bool finish_diagnostics() noexcept;

// One diagnostic line on standard error, formatted as by fmt::format, without the
// trailing line break. Every diagnostic of the program goes through here.
template <typename... Args>
void diagnostic(fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    write_diagnostic_line(fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
    // Out of memory while formatting: the line is lost, the caller carries on.
  }
}

}  // namespace tarnvik::platform
