#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

#include <fmt/core.h>

namespace tarnvik::platform {

namespace {

// As many links in a row as the kernel follows before it gives up with ELOOP.
constexpr int MAX_LINK_HOPS = 40;

// A temporary file of ours that is older than this was left by a process that died.
constexpr std::chrono::minutes STALE_TEMP_AGE{1};

constexpr std::string_view TEMP_SUFFIX = ".tmp-";
constexpr std::size_t TEMP_DIGITS = 8;

std::atomic<ReplaceStepHook> step_hook{nullptr};

// Zero to go on with `step`; else the errno value that a test makes it fail with.
int refused_by_test(ReplaceStep step) {
  const ReplaceStepHook hook = step_hook.load(std::memory_order_relaxed);
  return hook == nullptr ? 0 : hook(step);
}

// Runs `call` (a system call that sets errno on failure) unless the test hook fails `step`.
template <typename Call>
bool take_step(ReplaceStep step, Call call) {
  if (const int err = refused_by_test(step); err != 0) {
    errno = err;
    return false;
  }
  return call();
}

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

std::filesystem::path folder_of(const std::filesystem::path& target) {
  return target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
}

// A fresh temporary name beside `target`. Names are random so that two processes saving
// at the same moment never pick the same one.
std::filesystem::path temp_name(const std::filesystem::path& target, std::mt19937& gen) {
  std::filesystem::path temp = target;
  temp += fmt::format("{}{:08x}", TEMP_SUFFIX, static_cast<std::uint32_t>(gen()));
  return temp;
}

bool is_temp_name_of(std::string_view name, std::string_view target_name) {
  if (name.size() != target_name.size() + TEMP_SUFFIX.size() + TEMP_DIGITS) return false;
  if (!name.starts_with(target_name)) return false;
  name.remove_prefix(target_name.size());
  if (!name.starts_with(TEMP_SUFFIX)) return false;
  name.remove_prefix(TEMP_SUFFIX.size());
  return name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Removes temporary files of `target` that a process killed during a save left behind. A
// younger one may belong to a save still under way in another process.
void remove_stale_temps(const std::filesystem::path& target) {
  const std::string target_name = target.filename().string();
  const auto now = std::filesystem::file_time_type::clock::now();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder_of(target), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!is_temp_name_of(it->path().filename().string(), target_name)) continue;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    const auto modified = it->last_write_time(entry_ec);
    if (entry_ec || now - modified < STALE_TEMP_AGE) continue;
    std::filesystem::remove(it->path(), entry_ec);
  }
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

// Creation errors that say the file system has no nameless files (EISDIR from kernels that
// do not know the flag and open the folder itself).
bool nameless_unsupported(int err) {
  return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

// The new file, without a name, in the folder of `target`; -1 with `err` set on failure.
int create_nameless(const std::filesystem::path& target, mode_t mode, int& err) {
  int fd = -1;
  if (!take_step(ReplaceStep::CreateNameless, [&] {
        fd = ::open(folder_of(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        return fd >= 0;
      }))
    err = errno;
  return fd;
}

// The new file under a fresh temporary name beside `target`, opened exclusively so that no
// other process writes into it; -1 with `err` set on failure.
int create_named(const std::filesystem::path& target, mode_t mode, std::mt19937& gen,
                 std::filesystem::path& temp, int& err) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = temp_name(target, gen);
    int fd = -1;
    if (take_step(ReplaceStep::CreateNamed, [&] {
          fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
          return fd >= 0;
        }))
      return fd;
    err = errno;
    if (err != EEXIST) break;
  }
  temp.clear();
  return -1;
}

// Gives the finished nameless file `fd` a fresh temporary name beside `target`. A name
// cannot be linked over an existing file, so the rename that follows does the replacing.
bool link_nameless(int fd, const std::filesystem::path& target, std::mt19937& gen,
                   std::filesystem::path& temp) {
  const std::string open_file = fmt::format("/proc/self/fd/{}", fd);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path name = temp_name(target, gen);
    if (take_step(ReplaceStep::Link, [&] {
          return ::linkat(AT_FDCWD, open_file.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) ==
                 0;
        })) {
      temp = std::move(name);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

bool pwrite_all(int fd, std::string_view bytes) {
  off_t offset = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return true;
}

// The `size` bytes of the file `fd` from its start, without moving its offset.
bool read_whole(int fd, std::size_t size, std::string& out) {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // shorter than its size said a moment ago
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The old content back in the file `fd`, as long as it was, and on the disk.
bool put_back(int fd, std::string_view old) {
  return take_step(ReplaceStep::Restore, [&] {
    return pwrite_all(fd, old) && ::ftruncate(fd, static_cast<off_t>(old.size())) == 0 &&
           ::fsync(fd) == 0;
  });
}

// The write for a folder that refuses new files: over the old content from the start, then
// cut to the new length. Room for every byte is reserved first, so that a full disk or a
// size limit stops the write before it has touched the old content; a file system that
// cannot reserve room is not written at all. The old content is read first and put back
// when any step from the first new byte on fails; before that byte no content has changed,
// and the error says so.
std::expected<void, std::string> write_in_place(const std::filesystem::path& target,
                                                std::string_view bytes) {
  // Only a regular file is written: a pipe nobody reads would block the open or the write.
  const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(errno_text("cannot open", target, errno));
  std::string error;
  struct stat st {};
  std::string old;
  // What a failure leaves in the file, told after the error.
  std::string left = "; the file is unchanged";
  const auto size = static_cast<off_t>(bytes.size());
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = errno_text("cannot write", target, EINVAL);
  } else if (static_cast<std::uintmax_t>(st.st_size) > IN_PLACE_MAX_BYTES) {
    error = fmt::format(
        "cannot write {} in place: its {} bytes are more than can be kept to put "
        "them back",
        target.string(), st.st_size);
  } else if (!read_whole(fd, static_cast<std::size_t>(st.st_size), old)) {
    error = errno_text("cannot read the old content of", target, errno);
  } else if (!take_step(ReplaceStep::Reserve,
                        [&] { return size == 0 || ::fallocate(fd, 0, 0, size) == 0; })) {
    error = errno_text("cannot reserve room for the new content of", target, errno);
    // A reservation that fails part of the way may have lengthened the file with zeros; the
    // content before them is untouched.
    struct stat now {};
    if (::fstat(fd, &now) == 0 && now.st_size != st.st_size && ::ftruncate(fd, st.st_size) != 0) {
      left = fmt::format(
          "; its content is unchanged, but it could not be cut back to its {} bytes ({})",
          st.st_size, std::strerror(errno));
    }
  } else {
    if (!take_step(ReplaceStep::Write, [&] { return write_all(fd, bytes); })) {
      error = errno_text("cannot write", target, errno);
    } else if (!take_step(ReplaceStep::Truncate, [&] { return ::ftruncate(fd, size) == 0; })) {
      error = errno_text("cannot truncate", target, errno);
    } else if (!take_step(ReplaceStep::Flush, [&] { return ::fsync(fd) == 0; })) {
      error = errno_text("cannot flush", target, errno);
    }
    if (!error.empty()) {
      left = put_back(fd, old) ? std::string("; its old content is put back")
                               : fmt::format(
                                     "; nor could its old content be put back ({}): it may hold "
                                     "part of the new content",
                                     std::strerror(errno));
    }
  }
  if (!error.empty()) error += left;
  if (::close(fd) != 0 && error.empty()) error = errno_text("cannot close", target, errno);
  if (!error.empty()) return std::unexpected(error);
  return {};
}

// Gives the new file the owner and mode of the regular file it replaces, if any.
void adopt_owner_and_mode(int fd, const struct stat* old) {
  if (old == nullptr) return;
  // Owner first: changing it may clear set-id bits that the mode below sets again.
  (void)::fchown(fd, old->st_uid, old->st_gid);
  (void)::fchmod(fd, old->st_mode & 07777);
}

// Writes the whole new content into `fd` and flushes it to the disk; an error text, or
// empty. `written` names the file in the text.
std::string write_and_flush(int fd, std::string_view bytes, const std::filesystem::path& written) {
  if (!take_step(ReplaceStep::Write, [&] { return write_all(fd, bytes); }))
    return errno_text("cannot write the new file in", written, errno);
  if (!take_step(ReplaceStep::Flush, [&] { return ::fsync(fd) == 0; }))
    return errno_text("cannot flush the new file in", written, errno);
  return {};
}

std::expected<void, std::string> rename_over(const std::filesystem::path& temp,
                                             const std::filesystem::path& target) {
  if (!take_step(ReplaceStep::Rename,
                 [&] { return std::rename(temp.c_str(), target.c_str()) == 0; }))
    return std::unexpected(errno_text("cannot replace", target, errno));
  return {};
}

// Makes the rename itself durable; the new content is already complete either way.
void sync_folder(const std::filesystem::path& target) {
  const int dir = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

struct NamelessFailure {
  bool unnamed;  // only the naming failed: the content can still go the named way
  std::string text;
};

// The road of the nameless file `fd` (closed here): content, a temporary name, the rename.
std::expected<void, NamelessFailure> save_nameless(int fd, const std::filesystem::path& target,
                                                   std::string_view bytes, const struct stat* old,
                                                   std::mt19937& gen) {
  adopt_owner_and_mode(fd, old);
  std::filesystem::path temp;
  std::expected<void, NamelessFailure> result;
  if (std::string error = write_and_flush(fd, bytes, folder_of(target)); !error.empty()) {
    result = std::unexpected(NamelessFailure{false, std::move(error)});
  } else if (!link_nameless(fd, target, gen, temp)) {
    result = std::unexpected(
        NamelessFailure{true, errno_text("cannot name the new file beside", target, errno)});
  } else if (auto renamed = rename_over(temp, target); !renamed) {
    result = std::unexpected(NamelessFailure{false, std::move(renamed.error())});
    ::unlink(temp.c_str());
  }
  // The descriptor stays open until the file is in place: it is what links it. After a
  // successful flush a failed close loses nothing.
  ::close(fd);
  return result;
}

// The road of the named temporary file `fd` at `temp` (closed here): content, the rename.
std::expected<void, std::string> save_named(int fd, const std::filesystem::path& temp,
                                            const std::filesystem::path& target,
                                            std::string_view bytes, const struct stat* old) {
  adopt_owner_and_mode(fd, old);
  std::string error = write_and_flush(fd, bytes, temp);
  const int refused = refused_by_test(ReplaceStep::Close);
  const bool closed = ::close(fd) == 0;
  if ((refused != 0 || !closed) && error.empty())
    error = errno_text("cannot close", temp, refused != 0 ? refused : errno);
  if (error.empty()) {
    if (auto renamed = rename_over(temp, target); !renamed) error = std::move(renamed.error());
  }
  if (!error.empty()) {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  }
  return {};
}

// The name of kept file number `n`, counted from 1.
std::filesystem::path kept_name(const std::filesystem::path& path, std::string_view suffix,
                                unsigned n) {
  std::filesystem::path name = path;
  name += n == 1 ? std::string(suffix) : fmt::format("{}.{}", suffix, n);
  return name;
}

// `from` renamed to `to` without replacing anything there (EEXIST then).
bool move_exclusively(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without that rename: a second link, which replaces nothing either, and the
  // first one goes.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  if (::unlink(from.c_str()) != 0) {
    const int err = errno;
    ::unlink(to.c_str());
    errno = err;
    return false;
  }
  return true;
}

// A copy of the regular file `from` under the new name `to` (EEXIST when anything stands
// there), with its mode and on the disk. A failed copy leaves nothing under `to`.
bool copy_exclusively(const std::filesystem::path& from, const std::filesystem::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    errno = EINVAL;
    return false;
  }
  // Private until it has the mode of the file it copies, which holds the user's choices.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    errno = err;
    return false;
  }
  (void)::fchmod(out, st.st_mode & 07777);
  bool copied = true;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      copied = n == 0;
      break;
    }
    if (!write_all(out, std::string_view(buffer, static_cast<std::size_t>(n)))) {
      copied = false;
      break;
    }
  }
  copied = copied && ::fsync(out) == 0;
  copied = ::close(out) == 0 && copied;
  const int err = errno;
  if (!copied) ::unlink(to.c_str());
  ::close(in);
  errno = err;
  return copied;
}

}  // namespace

std::expected<std::filesystem::path, KeepFailure> keep_file_aside(const std::filesystem::path& path,
                                                                  std::string_view suffix,
                                                                  bool move) {
  // No name is looked at before it is taken: the exclusive move or copy is the check, so
  // that nothing that stands under a name (or comes to stand there) is replaced.
  for (unsigned n = 1; n <= KEEP_MAX_NAMES; ++n) {
    std::filesystem::path name = kept_name(path, suffix, n);
    if (take_step(ReplaceStep::Keep, [&] {
          return move ? move_exclusively(path, name) : copy_exclusively(path, name);
        }))
      return name;
    if (errno != EEXIST) return std::unexpected(KeepFailure{std::move(name), errno});
  }
  return std::unexpected(KeepFailure{kept_name(path, suffix, KEEP_MAX_NAMES), EEXIST});
}

void set_replace_step_hook(ReplaceStepHook hook) {
  step_hook.store(hook, std::memory_order_relaxed);
}

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::string_view bytes) {
  const auto resolved = link_target(path);
  if (!resolved) return std::unexpected(resolved.error());
  const std::filesystem::path& target = *resolved;

  struct stat found {};
  const bool exists = ::stat(target.c_str(), &found) == 0;
  // What a link leads to is not ours to replace unless it is a file: a rename over a device,
  // a pipe or a socket elsewhere would put a regular file in its place.
  if (exists && !S_ISREG(found.st_mode) && target != path)
    return std::unexpected(fmt::format("cannot write through the link {} to {}: not a regular file",
                                       path.string(), target.string()));
  // Anything else under the name itself (a pipe, a socket) is replaced by a new file, which
  // takes nothing from it.
  const struct stat* old = exists && S_ISREG(found.st_mode) ? &found : nullptr;
  remove_stale_temps(target);

  // A replacement starts private and takes the old file's mode before any byte is written;
  // a new file gets the usual mode (umask applied).
  const mode_t mode = old != nullptr ? 0600 : 0666;
  std::random_device seed;
  std::mt19937 gen(seed());
  int err = 0;
  bool named_road = false;
  std::string unnamed;  // why a finished nameless file could not be given a name
  if (const int fd = create_nameless(target, mode, err); fd >= 0) {
    auto saved = save_nameless(fd, target, bytes, old, gen);
    if (saved) {
      sync_folder(target);
      return {};
    }
    if (!saved.error().unnamed) return std::unexpected(std::move(saved.error().text));
    // Naming goes through /proc, which a chroot or a small container may lack; the named
    // temporary file needs nothing of it.
    unnamed = std::move(saved.error().text);
    named_road = true;
  } else {
    named_road = nameless_unsupported(err);
  }

  std::filesystem::path temp;
  const int fd = named_road ? create_named(target, mode, gen, temp, err) : -1;
  if (fd < 0) {
    std::string error = errno_text("cannot create a new file in", folder_of(target), err);
    if (!unnamed.empty()) error = fmt::format("{}; {}", unnamed, error);
    // A folder the user may not add files to is the one case for writing in place; any
    // other refusal (a full disk, no inodes, no descriptors) leaves the old file alone.
    if (err != EACCES && err != EPERM) return std::unexpected(error);
    if (auto in_place = write_in_place(target, bytes); !in_place)
      return std::unexpected(fmt::format("{}; {}", error, in_place.error()));
    return {};
  }
  if (auto saved = save_named(fd, temp, target, bytes, old); !saved) {
    if (unnamed.empty()) return saved;
    return std::unexpected(fmt::format("{}; {}", unnamed, saved.error()));
  }
  sync_folder(target);
  return {};
}

}  // namespace tarnvik::platform
