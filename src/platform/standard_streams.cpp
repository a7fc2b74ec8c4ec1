#include "platform/standard_streams.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

namespace tarnvik::platform {

namespace {

// Puts a description of the pipe on standard error that does not wait. The inherited one is
// shared with the parent and others, whose writes must go on waiting, so the pipe is opened
// anew instead of changing that one's mode.
void unblock_standard_error_pipe() noexcept {
  struct stat target {};
  if (::fstat(STDERR_FILENO, &target) != 0 || !S_ISFIFO(target.st_mode)) return;
  // Fails when nobody can read the pipe any more (a write then fails at once anyway) or
  // without /proc; standard error stays as it is then.
  const int own = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0) return;
  ::dup2(own, STDERR_FILENO);
  ::close(own);
}

}  // namespace

void prepare_standard_streams() noexcept {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    // open gives the lowest free number, which is this one.
    const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  unblock_standard_error_pipe();
}

void write_line(std::FILE* out, std::string_view line) noexcept {
  if (out == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

}  // namespace tarnvik::platform
