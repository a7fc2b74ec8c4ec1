#include "platform/hangup_signal.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace tarnvik::platform {

namespace {

// Passes the hang-up on as a request to terminate, to whatever handles that (the window's
// event loop, or the default action). kill is safe in a signal handler.
extern "C" void forward_hangup(int) {
  const int saved = errno;
  ::kill(::getpid(), SIGTERM);
  errno = saved;
}

}  // namespace

void end_on_hangup_as_on_terminate() noexcept {
  struct sigaction current {};
  if (::sigaction(SIGHUP, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction forward {};
  forward.sa_handler = forward_hangup;
  sigemptyset(&forward.sa_mask);
  forward.sa_flags = SA_RESTART;
  ::sigaction(SIGHUP, &forward, nullptr);
}

}  // namespace tarnvik::platform
