#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

#include <fmt/core.h>

namespace tarnvik::platform {

namespace {

std::string errno_text(std::string_view what, const std::filesystem::path& path, int err) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(err));
}

// Creates a new, exclusively owned temporary file beside `target`. A unique name per
// attempt keeps two processes saving at the same moment from writing into one file.
int create_temp_beside(const std::filesystem::path& target, std::filesystem::path& temp,
                       std::string& error) {
  std::random_device seed;
  std::mt19937 gen(seed());
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = target;
    temp += fmt::format(".tmp-{:08x}", static_cast<std::uint32_t>(gen()));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      error = errno_text("cannot create", temp, errno);
      return -1;
    }
  }
  error = fmt::format("cannot create a temporary file beside {}", target.string());
  return -1;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::string_view bytes) {
  // Follow a link so that the rename replaces its target, not the link itself.
  std::filesystem::path target = path;
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec)) {
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (!ec) target = resolved;
  }

  std::filesystem::path temp;
  std::string error;
  const int fd = create_temp_beside(target, temp, error);
  if (fd < 0) return std::unexpected(error);

  bool ok = write_all(fd, bytes);
  if (!ok) error = errno_text("cannot write", temp, errno);
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    error = errno_text("cannot flush", temp, errno);
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno_text("cannot close", temp, errno);
  }
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    error = errno_text("cannot replace", target, errno);
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return std::unexpected(error);
  }

  // Make the rename itself durable; the new content is already complete either way.
  const int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace tarnvik::platform
