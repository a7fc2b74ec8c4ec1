#include "platform/diagnostic.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "platform/thread_name.hpp"

namespace tarnvik::platform {

namespace {

// What may wait for the writer, each line counted with its text and what keeping it costs
// besides. A stream that is read takes any burst the program makes long before this fills,
// however far the writer thread lags behind the callers; only a stream that stopped taking
// lines fills it, and lines beyond are dropped, so that memory stays bounded.
constexpr std::size_t MAX_QUEUED_BYTES = 1024 * 1024;
constexpr std::size_t LINE_COST = sizeof(std::string) + 32;
// At the end of the process: a writer that has put out nothing for this long is taken to be
// stuck on a standard error that nobody reads.
constexpr auto STUCK = std::chrono::milliseconds(500);

// Standard error may be a pipe that nobody reads; a blocking write into it never returns.
// The descriptor is shared with the parent and others, so it stays blocking: one thread of
// its own does the writing, and everyone else only queues.
struct Writer {
  std::mutex lock;
  std::condition_variable queued;
  std::condition_variable written;
  std::deque<std::string> lines;  // guarded by lock
  std::size_t bytes = 0;          // guarded by lock; what `lines` costs
  bool writing = false;           // guarded by lock; a line is on its way out
  std::uint64_t done = 0;         // guarded by lock; lines finished (written or lost)
  pid_t owner = ::getpid();       // a forked child has no writer thread

  [[noreturn]] void run() noexcept {
    // Signals are for the threads that act on them, not for one waiting in a write.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    set_current_thread_name("diagnostics");
    for (;;) {
      std::string line;
      {
        std::unique_lock<std::mutex> guard(lock);
        queued.wait(guard, [this] { return !lines.empty(); });
        line = std::move(lines.front());
        lines.pop_front();
        bytes -= line.size() + LINE_COST;
        writing = true;
      }
      write_line_now(line);
      {
        std::lock_guard<std::mutex> guard(lock);
        writing = false;
        ++done;
      }
      written.notify_all();
    }
  }
};

// The writer of this process, started with the first line; none when no thread could be
// made. Never freed: detached threads may still write while the process ends.
Writer* writer() noexcept {
  static Writer* const w = []() noexcept -> Writer* {
    auto* made = new (std::nothrow) Writer;
    if (made == nullptr) return nullptr;
    try {
      std::thread([made] { made->run(); }).detach();
    } catch (const std::system_error&) {
      delete made;
      return nullptr;
    }
    return made;
  }();
  return w;
}

}  // namespace

bool write_line_now(std::string_view line) noexcept {
  // Text and line break in one call, so that lines of several writers do not interleave.
  static const char NEWLINE = '\n';
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()},
                    {const_cast<char*>(&NEWLINE), 1}};
  iovec* part = parts;
  int count = 2;
  while (count > 0) {
    const ssize_t written = ::writev(STDERR_FILENO, part, count);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A pipe that does not wait (see prepare_standard_streams) and is full: this writer
      // waits for room, as on a blocking stream.
      pollfd room{STDERR_FILENO, POLLOUT, 0};
      if (::poll(&room, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    if (written <= 0) return false;  // closed, full or broken: the line is lost
    // A partial write (a full pipe, a signal): go on after what went out.
    std::size_t done = static_cast<std::size_t>(written);
    while (count > 0 && done >= part->iov_len) {
      done -= part->iov_len;
      ++part;
      --count;
    }
    if (count > 0) {
      part->iov_base = static_cast<char*>(part->iov_base) + done;
      part->iov_len -= done;
    }
  }
  return true;
}

void write_diagnostic_line(std::string_view line) noexcept {
  // A regular file (or a closed stream) takes the line, or refuses it, at once: written right
  // here, in order with what this thread writes next. Anything else (a pipe, a terminal, a
  // socket) may stop taking lines for good, and goes through the writer.
  struct stat target {};
  if (::fstat(STDERR_FILENO, &target) != 0 || S_ISREG(target.st_mode)) {
    (void)write_line_now(line);
    return;
  }
  Writer* w = writer();
  if (w == nullptr) return;  // no thread to write with: the line is lost
  if (::getpid() != w->owner) {
    // A forked child: the writer thread stayed in the parent, and its lock may have been
    // held at the fork.
    (void)write_line_now(line);
    return;
  }
  try {
    std::string copy(line);
    std::lock_guard<std::mutex> guard(w->lock);
    const std::size_t cost = copy.size() + LINE_COST;
    if (!w->lines.empty() && w->bytes + cost > MAX_QUEUED_BYTES) {
      return;  // the stream has stopped taking lines: this one is lost
    }
    w->bytes += cost;
    w->lines.push_back(std::move(copy));
  } catch (...) {
    return;  // out of memory: the line is lost
  }
  w->queued.notify_one();
}

bool finish_diagnostics() noexcept {
  Writer* w = writer();
  if (w == nullptr || ::getpid() != w->owner) return true;
  std::unique_lock<std::mutex> guard(w->lock);
  for (;;) {
    if (w->lines.empty() && !w->writing) return true;
    const std::uint64_t before = w->done;
    if (!w->written.wait_for(
            guard, STUCK, [&] { return (w->lines.empty() && !w->writing) || w->done != before; })) {
      return false;  // nothing went out for a while: standard error is stuck
    }
  }
}

}  // namespace tarnvik::platform
