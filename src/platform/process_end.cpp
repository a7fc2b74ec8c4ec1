#include "platform/process_end.hpp"

#include <unistd.h>

#include <cstdio>

#include "platform/diagnostic.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tarnvik::platform {

void end_process(int code) noexcept {
  finish_diagnostics();
  std::fflush(nullptr);  // every output stream of the C library, standard output included
#if defined(__SANITIZE_ADDRESS__)
  // The leak checker normally runs from an exit handler, which _exit skips.
  __lsan_do_leak_check();
#endif
  ::_exit(code);
}

}  // namespace tarnvik::platform
