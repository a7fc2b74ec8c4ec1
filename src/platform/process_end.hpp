#pragma once

namespace tarnvik::platform {

// Ends the process with `code` once its own work is done: flushes the standard streams,
// then ends at once, without the static destructors and exit handlers of the program and
// its libraries. Detached workers (downloads, searches, the measuring thread, a receiver's
// reader) may still be inside libcurl, OpenSSL, SDL or a driver; the clean-up that a normal
// exit runs would free those libraries' state under their feet.
[[noreturn]] void end_process(int code) noexcept;

}  // namespace tarnvik::platform
