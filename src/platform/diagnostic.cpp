#include "platform/diagnostic.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace tarnvik::platform {

void write_diagnostic_line(std::string_view line) noexcept {
  // Text and line break in one call, so that lines of several threads do not interleave.
  static const char NEWLINE = '\n';
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()},
                    {const_cast<char*>(&NEWLINE), 1}};
  iovec* part = parts;
  int count = 2;
  while (count > 0) {
    const ssize_t written = ::writev(STDERR_FILENO, part, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // closed, full or broken: the line is lost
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
}

}  // namespace tarnvik::platform
