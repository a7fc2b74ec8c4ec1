#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

namespace tarnvik::platform {

namespace {

std::expected<std::string, ReadFailure> read_open_file(int fd, std::size_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(ReadFailure::Unreadable);
  }
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > limit) {
    return std::unexpected(ReadFailure::TooLarge);
  }
  try {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[1 << 16];
    while (true) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) {
        // The file may have grown since it was measured.
        if (static_cast<std::size_t>(n) > limit - bytes.size()) {
          return std::unexpected(ReadFailure::TooLarge);
        }
        bytes.append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0) {
        return bytes;
      } else if (errno != EINTR) {
        return std::unexpected(ReadFailure::Unreadable);
      }
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(ReadFailure::Unreadable);
  }
}

}  // namespace

std::expected<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path,
                                                          std::size_t limit) {
  // Without O_NONBLOCK the open itself waits for a writer when the name is a pipe.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ReadFailure::Unreadable);
  auto bytes = read_open_file(fd, limit);
  ::close(fd);
  return bytes;
}

bool write_regular_file(const std::filesystem::path& path, std::string_view bytes) {
  // Without O_NONBLOCK the open waits for a reader when the name is a pipe; with it, a pipe
  // without a reader fails the open at once.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat st {};
  // Emptied only once it is known to be a regular file.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) == 0;
  while (ok && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      ok = errno == EINTR;
    } else {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace tarnvik::platform
