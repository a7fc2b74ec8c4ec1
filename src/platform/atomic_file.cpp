#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>

#include <fmt/core.h>

namespace tarnvik::platform {

namespace {

// As many links in a row as the kernel follows before it gives up with ELOOP.
constexpr int MAX_LINK_HOPS = 40;

std::string errno_text(std::string_view what, const std::filesystem::path& path, int err) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(err));
}

// The file that a write to `path` lands in: `path` with links followed to their end, also
// to a target that does not exist yet (a rename over the link would replace the link).
std::expected<std::filesystem::path, std::string> link_target(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(target, ec)) return target;
    std::filesystem::path next = std::filesystem::read_symlink(target, ec);
    if (ec) return std::unexpected(errno_text("cannot read the link", target, ec.value()));
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return std::unexpected(errno_text("cannot follow", path, ELOOP));
}

// Creates a new, exclusively owned temporary file beside `target`. A unique name per
// attempt keeps two processes saving at the same moment from writing into one file.
int create_temp_beside(const std::filesystem::path& target, mode_t mode,
                       std::filesystem::path& temp, std::string& error, int& err) {
  std::random_device seed;
  std::mt19937 gen(seed());
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = target;
    temp += fmt::format(".tmp-{:08x}", static_cast<std::uint32_t>(gen()));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    err = errno;
    if (err != EEXIST) {
      error = errno_text("cannot create", temp, err);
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

// The plain write: over the old content from the start, then cut to the new length.
// Truncating first would leave an empty file behind for any failure that follows.
std::expected<void, std::string> write_in_place(const std::filesystem::path& target,
                                                std::string_view bytes) {
  // Only a regular file is written: a pipe nobody reads would block the open or the write.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(errno_text("cannot open", target, errno));
  std::string error;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = errno_text("cannot write", target, EINVAL);
  } else if (!write_all(fd, bytes)) {
    error = errno_text("cannot write", target, errno);
  } else if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
    error = errno_text("cannot truncate", target, errno);
  } else if (::fsync(fd) != 0) {
    error = errno_text("cannot flush", target, errno);
  }
  if (::close(fd) != 0 && error.empty()) error = errno_text("cannot close", target, errno);
  if (!error.empty()) return std::unexpected(error);
  return {};
}

}  // namespace

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::string_view bytes) {
  const auto resolved = link_target(path);
  if (!resolved) return std::unexpected(resolved.error());
  const std::filesystem::path& target = *resolved;

  struct stat old {};
  const bool replacing = ::stat(target.c_str(), &old) == 0;

  // A replacement starts private and takes the old file's mode before any byte is written;
  // a new file gets the usual mode (umask applied).
  std::filesystem::path temp;
  std::string error;
  int create_error = 0;
  const int fd = create_temp_beside(target, replacing ? 0600 : 0666, temp, error, create_error);
  if (fd < 0) {
    // EEXIST means sixteen name clashes in a row, not a folder that refuses new files.
    if (create_error == EEXIST) return std::unexpected(error);
    if (auto in_place = write_in_place(target, bytes); !in_place)
      return std::unexpected(fmt::format("{}; {}", error, in_place.error()));
    return {};
  }
  if (replacing) {
    // Owner first: changing it may clear set-id bits that the mode below sets again.
    (void)::fchown(fd, old.st_uid, old.st_gid);
    (void)::fchmod(fd, old.st_mode & 07777);
  }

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
