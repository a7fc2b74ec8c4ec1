#pragma once

#include <cstdio>
#include <string_view>

namespace tarnvik::platform {

// Makes the standard streams the process inherited safe to write, before anything else
// runs: a stream that is closed is put on the null device, so that no file, socket or
// pipe opened later takes its number and receives text meant for it; and a reader that
// has gone away turns into a failed write instead of ending the process (SIGPIPE is
// ignored for the whole program). Standard error on a pipe never makes a writer wait: the
// libraries write their own lines into it from any thread, the main one included, and a
// pipe that nobody reads would hold that thread for ever. A line that does not fit into the
// pipe is lost instead; the program's own diagnostics wait for room in a thread of their own
// (see diagnostic.hpp).
void prepare_standard_streams() noexcept;

// `line` and a line feed to `out`, flushed. A missing, closed, full or broken stream loses
// the line without an error.
void write_line(std::FILE* out, std::string_view line) noexcept;

}  // namespace tarnvik::platform
