#include "platform/end_request.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/thread_name.hpp"

namespace tarnvik::platform {

namespace {

constexpr int END_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// One bit per signal number that has asked the program to end.
std::atomic<unsigned long long> requested{0};
static_assert(std::atomic<unsigned long long>::is_always_lock_free);
// The signals this program answers itself; written before any other thread exists.
sigset_t taken;
// Wakes the watcher: the handler writes a byte, the watcher reads it.
int wake[2] = {-1, -1};

std::mutex listener_lock;
std::function<void()> listener;  // guarded by listener_lock

unsigned long long bit(int signal) {
  return 1ULL << signal;
}

// A handler, not a blocked signal: a blocked mask would pass on through exec to every
// program a library starts (a browser, a sound server), which could then not be ended;
// a handler is gone there.
extern "C" void note_request(int signal) {
  const int saved = errno;
  requested.fetch_or(bit(signal));
  if (wake[1] >= 0) {
    const char byte = 0;
    (void)!::write(wake[1], &byte, 1);  // a full pipe already wakes the watcher
  }
  errno = saved;
}

[[noreturn]] void watch() noexcept {
  set_current_thread_name("end requests");
  for (;;) {
    pollfd ready{wake[0], POLLIN, 0};
    if (::poll(&ready, 1, -1) < 0) continue;  // EINTR; nothing else can fail here
    char bytes[64];
    while (::read(wake[0], bytes, sizeof bytes) > 0) {
    }
    std::lock_guard<std::mutex> guard(listener_lock);
    if (listener) listener();
  }
}

}  // namespace

void take_end_requests() noexcept {
  sigemptyset(&taken);
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
  for (const int s : END_SIGNALS) {
    struct sigaction current {};
    if (::sigaction(s, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction note {};
    note.sa_handler = note_request;
    sigfillset(&note.sa_mask);
    note.sa_flags = SA_RESTART;
    if (::sigaction(s, &note, nullptr) == 0) sigaddset(&taken, s);
  }
}

void release_end_requests() noexcept {
  struct sigaction dflt {};
  dflt.sa_handler = SIG_DFL;
  for (const int s : END_SIGNALS) {
    if (sigismember(&taken, s) == 1) ::sigaction(s, &dflt, nullptr);
  }
  sigemptyset(&taken);
  for (const int s : END_SIGNALS) {
    if ((requested.load() & bit(s)) != 0) ::raise(s);
  }
}

void watch_end_requests() noexcept {
  if (wake[0] < 0) {
    release_end_requests();
    return;
  }
  try {
    std::thread(watch).detach();
  } catch (...) {
    release_end_requests();
  }
}

bool end_requested() noexcept {
  return requested.load() != 0;
}

void on_end_request(std::function<void()> next) {
  std::lock_guard<std::mutex> guard(listener_lock);
  listener = std::move(next);
  if (listener && end_requested()) listener();
}

bool is_end_signal(int signal) noexcept {
  for (const int s : END_SIGNALS) {
    if (s == signal) return true;
  }
  return false;
}

}  // namespace tarnvik::platform
