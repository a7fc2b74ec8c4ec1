#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "support/temp_folder.hpp"

namespace tarnvik::platform {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

std::size_t entries(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                std::filesystem::directory_iterator()));
}

TEST(AtomicFile, CreatesAndReplacesWithoutLeftovers) {
  tarnvik::testing::TempFolder folder;
  const auto file = folder.path() / "a.json";
  ASSERT_TRUE(replace_file_atomically(file, "first, longer content").has_value());
  EXPECT_EQ(read_file(file), "first, longer content");
  ASSERT_TRUE(replace_file_atomically(file, "second").has_value());
  EXPECT_EQ(read_file(file), "second");
  ASSERT_TRUE(replace_file_atomically(file, "").has_value());
  EXPECT_EQ(read_file(file), "");
  EXPECT_EQ(entries(folder.path()), 1u);
}

TEST(AtomicFile, ReplacesTheTargetOfALink) {
  tarnvik::testing::TempFolder folder;
  std::filesystem::create_directory(folder.path() / "real");
  const auto real = folder.path() / "real" / "a.json";
  const auto link = folder.path() / "a.json";
  std::ofstream(real) << "old";
  std::filesystem::create_symlink(real, link);
  ASSERT_TRUE(replace_file_atomically(link, "new").has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(real), "new");
  EXPECT_EQ(entries(folder.path()), 2u);
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(AtomicFile, KeepsTheModeAndOwnerOfTheReplacedFile) {
  tarnvik::testing::TempFolder folder;
  const auto file = folder.path() / "a.json";
  for (const mode_t mode : {0600, 0640, 0604, 0755}) {
    std::ofstream(file) << "old";
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    ASSERT_TRUE(replace_file_atomically(file, "new").has_value());
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(mode_of(file), mode) << std::oct << mode;
  }
  // Only root can hand a file to someone else; then the replacement belongs to them too.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(replace_file_atomically(file, "theirs").has_value());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
}

TEST(AtomicFile, ADanglingLinkIsWrittenThrough) {
  tarnvik::testing::TempFolder folder;
  std::filesystem::create_directory(folder.path() / "real");
  const auto link = folder.path() / "a.json";
  const auto hop = folder.path() / "hop.json";
  // A relative link to another link whose target does not exist yet.
  std::filesystem::create_symlink("hop.json", link);
  std::filesystem::create_symlink(folder.path() / "real" / "a.json", hop);
  ASSERT_TRUE(replace_file_atomically(link, "first").has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::is_symlink(hop));
  EXPECT_EQ(read_file(folder.path() / "real" / "a.json"), "first");

  // A loop of links cannot be written; the links stay as they are.
  const auto loop = folder.path() / "loop.json";
  std::filesystem::create_symlink("loop.json", loop);
  EXPECT_FALSE(replace_file_atomically(loop, "x").has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(loop));
}

// Which way a replacement goes, chosen through the answer to the creation of the nameless
// file: granted, unsupported by the file system, or refused for want of permission.
enum class Route { Nameless, Named, InPlace };

struct Fault {
  Route route = Route::Nameless;
  ReplaceStep step = ReplaceStep::CreateNameless;
  int err = 0;  // the errno the step fails with; 0: the process is killed there
  std::optional<ReplaceStep> also{};  // a later step that fails the same way
  bool half_written = false;          // a failing Write first writes half of the new content; a
                                      // failing Reserve first lengthens the file
};

Fault fault;
std::vector<ReplaceStep> steps_taken;
// The file and the content of the save under a half-written fault.
std::filesystem::path faulted_file;
std::string faulted_bytes;

int faulty_step(ReplaceStep step) {
  steps_taken.push_back(step);
  if (step == ReplaceStep::CreateNameless && fault.route != Route::Nameless)
    return fault.route == Route::Named ? EOPNOTSUPP : EACCES;
  if (step != fault.step && step != fault.also) return 0;
  if (fault.err == 0) std::raise(SIGKILL);
  if (fault.half_written && step == ReplaceStep::Reserve) {
    // A reservation that fails part of the way: the file is longer, its content untouched.
    std::error_code ec;
    std::filesystem::resize_file(faulted_file, std::filesystem::file_size(faulted_file) + 4096, ec);
    if (ec) ADD_FAILURE() << "cannot lengthen the file: " << ec.message();
  }
  if (fault.half_written && step == ReplaceStep::Write) {
    const int fd = ::open(faulted_file.c_str(), O_WRONLY | O_CLOEXEC);
    const std::size_t half = faulted_bytes.size() / 2;
    if (fd < 0 || ::pwrite(fd, faulted_bytes.data(), half, 0) != static_cast<ssize_t>(half))
      ADD_FAILURE() << "cannot write half of the new content";
    if (fd >= 0) ::close(fd);
  }
  return fault.err;
}

class StepHook {
 public:
  explicit StepHook(const Fault& f) {
    fault = f;
    steps_taken.clear();
    set_replace_step_hook(faulty_step);
  }
  ~StepHook() { set_replace_step_hook(nullptr); }
  StepHook(const StepHook&) = delete;
  StepHook& operator=(const StepHook&) = delete;
};

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A full disk, a quota, no descriptors left, a read-only disk, a failed flush: the old file
// stays as it was, with its mode, and nothing else is left in the folder. Writing in place
// is only for a folder that refuses new files, and only once the disk has room reserved.
TEST(AtomicFile, EveryFailureLeavesTheOldFile) {
  using enum ReplaceStep;
  const Fault cases[] = {
      {Route::Nameless, CreateNameless, ENOSPC},
      {Route::Nameless, CreateNameless, EDQUOT},
      {Route::Nameless, CreateNameless, EMFILE},
      {Route::Nameless, CreateNameless, ENFILE},
      {Route::Nameless, CreateNameless, EROFS},
      {Route::Nameless, Write, ENOSPC},
      {Route::Nameless, Flush, EIO},
      {Route::Nameless, Link, ENOSPC, CreateNamed},
      {Route::Nameless, Rename, EIO},
      {Route::Named, CreateNamed, ENOSPC},
      {Route::Named, CreateNamed, EDQUOT},
      {Route::Named, Write, EDQUOT},
      {Route::Named, Flush, EIO},
      {Route::Named, Close, EIO},
      {Route::Named, Rename, EXDEV},
      {Route::InPlace, Reserve, EOPNOTSUPP},
      {Route::InPlace, Reserve, ENOSPC},
  };
  for (const Fault& c : cases) {
    SCOPED_TRACE(::testing::Message() << "route " << static_cast<int>(c.route) << ", step "
                                      << static_cast<int>(c.step) << ", " << std::strerror(c.err));
    tarnvik::testing::TempFolder folder;
    const auto file = folder.path() / "settings.json";
    std::ofstream(file) << "old content";
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    StepHook hook(c);
    const auto result = replace_file_atomically(file, "the new and longer content");
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find(std::strerror(c.err)), std::string::npos) << result.error();
    EXPECT_EQ(read_file(file), "old content");
    EXPECT_EQ(mode_of(file), 0640u);
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"settings.json"});
  }
}

// The nameless file is named through /proc, which a chroot or a small container may lack:
// the same save then goes through a named temporary file, with the same result, and the old
// file is untouched until the rename.
TEST(AtomicFile, ANamelessFileThatCannotBeNamedIsSavedTheNamedWay) {
  for (const int err : {ENOENT, EACCES, EPERM}) {
    for (const bool replacing : {true, false}) {
      SCOPED_TRACE(::testing::Message() << std::strerror(err) << (replacing ? ", replacing" : ""));
      tarnvik::testing::TempFolder folder;
      const auto file = folder.path() / "settings.json";
      if (replacing) {
        std::ofstream(file) << "old content, longer than the new";
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
      }
      StepHook hook({Route::Nameless, ReplaceStep::Link, err});
      const auto result = replace_file_atomically(file, "new content");
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(read_file(file), "new content");
      if (replacing) {
        EXPECT_EQ(mode_of(file), 0640u);
      }
      EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"settings.json"});
      EXPECT_NE(std::find(steps_taken.begin(), steps_taken.end(), ReplaceStep::CreateNamed),
                steps_taken.end());
    }
  }
}

// The same without the seam: a process that sees an empty /proc (where the system lets a
// test make one) still saves.
TEST(AtomicFile, SavesWithoutProc) {
  tarnvik::testing::TempFolder folder;
  const auto file = folder.path() / "settings.json";
  std::ofstream(file) << "old content";
  auto save = [&] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
      std::_Exit(2);
    if (std::filesystem::exists("/proc/self")) std::_Exit(3);
    std::_Exit(replace_file_atomically(file, "new content").has_value() ? 0 : 1);
  };
  // Run in a child of its own: only its view of the mounts changes.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) save();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "this system lets no test hide /proc";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(file), "new content");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"settings.json"});
}

ino_t inode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Makes this process one that may not add files to `folder` but may still write the file
// in it: the folder loses its write permission, and the process (root too) every capability
// that would override that.
void refuse_new_files(const std::filesystem::path& folder) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
  if (::chmod(folder.c_str(), 0555) != 0 || ::syscall(SYS_capset, &header, none) != 0)
    std::_Exit(3);
}

// A disk with too little room, shown to one process by a file-size limit: a save that does
// not fit leaves the old file whole, also in a folder that refuses new files, where the
// bytes go in place. (That write used to stop at the limit: a torn file.)
TEST(AtomicFile, ADiskWithoutRoomKeepsTheOldFile) {
  struct Case {
    const char* name;
    bool refusing_folder;
    rlim_t limit;
    bool saved;
    std::size_t old_size = 3000;
    std::size_t new_size = 6000;
  };
  const Case cases[] = {
      {"room for the temporary file only", false, 4096, false},
      {"in place, no room", true, 4096, false},
      {"in place, room", true, RLIM_INFINITY, true},
      // Nothing of the old tail may stay behind the new content.
      {"in place, shorter content", true, RLIM_INFINITY, true, 6000, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string old_bytes(c.old_size, 'o');
    const std::string new_bytes(c.new_size, 'n');
    tarnvik::testing::TempFolder folder;
    const auto locked = folder.path() / "locked";
    std::filesystem::create_directory(locked);
    const auto file = locked / "settings.json";
    std::ofstream(file) << old_bytes;
    const ino_t inode = inode_of(file);
    auto save = [&] {
      if (c.refusing_folder) refuse_new_files(locked);
      const rlimit limit{c.limit, c.limit};
      std::signal(SIGXFSZ, SIG_IGN);  // the write that crosses the limit fails with EFBIG
      if (c.limit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(3);
      std::_Exit(replace_file_atomically(file, new_bytes).has_value() ? 0 : 1);
    };
    EXPECT_EXIT(save(), ::testing::ExitedWithCode(c.saved ? 0 : 1), "");
    ::chmod(locked.c_str(), 0755);
    const std::string now = read_file(file);
    EXPECT_TRUE(now == (c.saved ? new_bytes : old_bytes))
        << now.size() << " bytes, starting with " << now.substr(0, 10);
    EXPECT_EQ(names_in(locked), std::vector<std::string>{"settings.json"});
    // Written in place: still the same file.
    if (c.refusing_folder) {
      EXPECT_EQ(inode_of(file), inode);
    }
  }
}

// Written in place, a save that fails at any step from the reservation on (the write half
// done, the cut to the new length, the flush) leaves the old content, as long as it was, in
// the same file. (It used to report the failure and leave part of the new content, padded
// with the reservation's zeros.) When putting the old content back fails too, the error says
// that the file may be mixed.
TEST(AtomicFile, AFailedInPlaceSaveLeavesTheOldContent) {
  using enum ReplaceStep;
  const std::string old_bytes = "{\"place\": \"old and somewhat long\"}";
  const Fault faults[] = {
      {Route::InPlace, Reserve, ENOSPC},     {Route::InPlace, Write, EIO, {}, true},
      {Route::InPlace, Truncate, EIO},       {Route::InPlace, Flush, EIO},
      {Route::InPlace, Flush, EIO, Restore},
  };
  for (const Fault& f : faults) {
    for (const std::string& new_bytes : {std::string(3000, 'n'), std::string("{}")}) {
      SCOPED_TRACE(::testing::Message() << "step " << static_cast<int>(f.step) << ", "
                                        << new_bytes.size() << " new bytes");
      tarnvik::testing::TempFolder folder;
      const auto file = folder.path() / "settings.json";
      std::ofstream(file) << old_bytes;
      ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
      const ino_t inode = inode_of(file);
      faulted_file = file;
      faulted_bytes = new_bytes;
      StepHook hook(f);
      const auto result = replace_file_atomically(file, new_bytes);
      ASSERT_FALSE(result.has_value());
      EXPECT_NE(result.error().find(std::strerror(f.err)), std::string::npos) << result.error();
      EXPECT_EQ(inode_of(file), inode);
      EXPECT_EQ(mode_of(file), 0640u);
      EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"settings.json"});
      if (f.also == Restore) {
        EXPECT_NE(result.error().find("it may hold part of the new content"), std::string::npos)
            << result.error();
      } else {
        EXPECT_EQ(read_file(file), old_bytes);
        EXPECT_EQ(result.error().find("part of the new"), std::string::npos) << result.error();
      }
    }
  }
}

// A reservation that fails (the file system cannot reserve room, the disk is full) comes
// before the first new byte: no content is written back, and the error says that the file is
// unchanged. (A link to /proc/self/mem used to report that the file may hold part of the new
// content when putting back its old content failed, though nothing had been written.) A
// reservation that fails part of the way and lengthened the file is cut back.
TEST(AtomicFile, AFailedReservationLeavesTheFileUnchangedAndSaysSo) {
  using enum ReplaceStep;
  const std::string old_bytes = "{\"place\": \"old\"}";
  const Fault faults[] = {
      {Route::InPlace, Reserve, EOPNOTSUPP, Restore},
      {Route::InPlace, Reserve, ENOSPC, Restore},
      {Route::InPlace, Reserve, ENOSPC, {}, true},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(::testing::Message()
                 << std::strerror(f.err) << (f.half_written ? ", part way" : ""));
    tarnvik::testing::TempFolder folder;
    const auto file = folder.path() / "settings.json";
    std::ofstream(file) << old_bytes;
    faulted_file = file;
    StepHook hook(f);
    const auto result = replace_file_atomically(file, std::string(3000, 'n'));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(read_file(file), old_bytes);
    EXPECT_EQ(std::find(steps_taken.begin(), steps_taken.end(), Restore), steps_taken.end());
    EXPECT_TRUE(result.error().ends_with(
        fmt::format("cannot reserve room for the new content of {}: {}; the file is unchanged",
                    file.string(), std::strerror(f.err))))
        << result.error();
  }
}

int refusal = 0;     // what the folder answers a new file with
bool named = false;  // the file system has no nameless files: the named one is refused

int folder_refuses(ReplaceStep step) {
  if (step == ReplaceStep::CreateNameless) return named ? EOPNOTSUPP : refusal;
  if (step == ReplaceStep::CreateNamed) return refusal;
  return 0;
}

// A folder that refuses new files for want of permission, be it EACCES (no write permission)
// or EPERM (an immutable folder, a security module), still has the file written in place, by
// either road; the same file, the new content. (EPERM once left the settings unsaved.)
TEST(AtomicFile, AFolderRefusingNewFilesForWantOfPermissionIsWrittenInPlace) {
  for (const int err : {EACCES, EPERM}) {
    for (const bool named_road : {false, true}) {
      SCOPED_TRACE(::testing::Message() << std::strerror(err) << (named_road ? ", named" : ""));
      tarnvik::testing::TempFolder folder;
      const auto file = folder.path() / "settings.json";
      std::ofstream(file) << "old content, longer than the new";
      const ino_t inode = inode_of(file);
      refusal = err;
      named = named_road;
      set_replace_step_hook(folder_refuses);
      const auto result = replace_file_atomically(file, "new content");
      set_replace_step_hook(nullptr);
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(read_file(file), "new content");
      EXPECT_EQ(inode_of(file), inode);
      EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"settings.json"});
    }
  }
}

// A file is kept under the first name of its series that nothing stands under: a file, a
// folder or a link (also one that leads nowhere) there is never replaced, by the copy or by
// the move. The series is bounded: with every name taken, nothing is kept and nothing
// replaced.
TEST(AtomicFile, AKeptFileNeverReplacesAnother) {
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "moved" : "copied");
    tarnvik::testing::TempFolder folder;
    const auto file = folder.path() / "settings.json";
    const auto name = [&](const char* suffix) {
      auto n = file;
      n += suffix;
      return n;
    };
    std::ofstream(file) << "refused";
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    std::ofstream(name(".bad")) << "kept before";
    std::filesystem::create_directory(name(".bad.2"));
    std::filesystem::create_symlink(folder.path() / "nowhere", name(".bad.3"));
    const auto kept = keep_file_aside(file, ".bad", move);
    ASSERT_TRUE(kept.has_value()) << std::strerror(kept.error().err);
    EXPECT_EQ(*kept, name(".bad.4"));
    EXPECT_EQ(read_file(*kept), "refused");
    EXPECT_EQ(mode_of(*kept), 0640u);
    EXPECT_EQ(std::filesystem::exists(file), !move);
    EXPECT_EQ(read_file(name(".bad")), "kept before");
    EXPECT_TRUE(std::filesystem::is_directory(name(".bad.2")));
    EXPECT_TRUE(std::filesystem::is_symlink(name(".bad.3")));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "nowhere"));

    // Every name taken.
    std::ofstream(file) << "refused again";
    for (unsigned n = 5; n <= KEEP_MAX_NAMES; ++n)
      std::ofstream(name(fmt::format(".bad.{}", n).c_str())) << n;
    const auto full = keep_file_aside(file, ".bad", move);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().err, EEXIST);
    EXPECT_EQ(read_file(file), "refused again");
    EXPECT_EQ(read_file(name(".bad")), "kept before");
    EXPECT_EQ(read_file(name(".bad.4")), "refused");
    EXPECT_EQ(names_in(folder.path()).size(), KEEP_MAX_NAMES + 1);
  }
}

// The in-place write is for files only: a pipe nobody reads used to block it for ever, and
// one somebody reads would have been fed the bytes.
TEST(AtomicFile, NoInPlaceWriteIntoAPipe) {
  tarnvik::testing::TempFolder folder;
  const auto pipe = folder.path() / "a.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  StepHook refused({Route::InPlace, ReplaceStep::CreateNameless, 0});
  EXPECT_FALSE(replace_file_atomically(pipe, "new").has_value());
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_FALSE(replace_file_atomically(pipe, "new").has_value());
  char byte = 0;
  EXPECT_LE(::read(reader, &byte, 1), 0);
  ::close(reader);
  EXPECT_EQ(std::filesystem::status(pipe).type(), std::filesystem::file_type::fifo);
}

void age_by(const std::filesystem::path& path, std::chrono::seconds age) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
}

// A save killed at any step leaves the old file or the new one, never a part of it. The new
// file without a name leaves nothing behind but for the instant between naming and renaming
// it; that named copy, and the named temporary files where the file system has no nameless
// files, are removed by the next save once they are a minute old.
TEST(AtomicFile, ASaveKilledAtAnyStepLeavesTheOldOrTheNewFile) {
  using enum ReplaceStep;
  struct Case {
    Fault kill;
    std::size_t left_behind;  // temporary files, at most
  };
  const Case cases[] = {
      {{Route::Nameless, CreateNameless}, 0},
      {{Route::Nameless, Write}, 0},
      {{Route::Nameless, Flush}, 0},
      {{Route::Nameless, Link}, 0},
      {{Route::Nameless, Rename}, 1},
      {{Route::Named, CreateNamed}, 0},
      {{Route::Named, Write}, 1},
      {{Route::Named, Flush}, 1},
      {{Route::Named, Close}, 1},
      {{Route::Named, Rename}, 1},
  };
  const std::string old_bytes = "{\"place\": \"old\"}";
  const std::string new_bytes = "{\"place\": \"" + std::string(100000, 'n') + "\"}";
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "route " << static_cast<int>(c.kill.route)
                                      << ", killed before step " << static_cast<int>(c.kill.step));
    tarnvik::testing::TempFolder folder;
    const auto file = folder.path() / "settings.json";
    std::ofstream(file) << old_bytes;
    auto save = [&] {
      StepHook hook(c.kill);
      (void)replace_file_atomically(file, new_bytes);
      std::_Exit(0);
    };
    EXPECT_EXIT(save(), ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(read_file(file), old_bytes);
    const std::vector<std::string> names = names_in(folder.path());
    EXPECT_LE(names.size(), 1 + c.left_behind);
    for (const auto& name : names) {
      if (name == "settings.json") continue;
      EXPECT_TRUE(name.starts_with("settings.json.tmp-")) << name;
      if (c.kill.route == Route::Nameless) {
        EXPECT_EQ(read_file(folder.path() / name), new_bytes);
      }
      age_by(folder.path() / name, std::chrono::seconds(61));
    }

    ASSERT_TRUE(replace_file_atomically(file, "next").has_value());
    EXPECT_EQ(read_file(file), "next");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"settings.json"});
  }
}

// Only our own temporary files of the file being saved go, and only once they are a minute
// old: a younger one may be another instance's save under way.
TEST(AtomicFile, OnlyStaleTemporaryFilesOfTheSavedFileAreRemoved) {
  tarnvik::testing::TempFolder folder;
  const auto file = folder.path() / "settings.json";
  struct Leftover {
    std::string name;
    std::chrono::seconds age;
    bool removed;
  };
  const Leftover leftovers[] = {
      {"settings.json.tmp-0123abcd", std::chrono::seconds(61), true},
      {"settings.json.tmp-89efcdab", std::chrono::hours(24 * 40), true},
      {"settings.json.tmp-fedcba98", std::chrono::seconds(20), false},
      {"settings.json.tmp-0123ABCD", std::chrono::seconds(61), false},
      {"settings.json.tmp-0123abc", std::chrono::seconds(61), false},
      {"settings.json.tmp-0123abcde", std::chrono::seconds(61), false},
      {"other.json.tmp-0123abcd", std::chrono::seconds(61), false},
      {"settings.json.bad", std::chrono::seconds(61), false},
  };
  for (const auto& l : leftovers) {
    std::ofstream(folder.path() / l.name) << "x";
    age_by(folder.path() / l.name, l.age);
  }
  ASSERT_TRUE(replace_file_atomically(file, "new").has_value());
  for (const auto& l : leftovers)
    EXPECT_EQ(std::filesystem::exists(folder.path() / l.name), !l.removed) << l.name;
}

// A save that fails half-way leaves the folder as it found it: the old file untouched and
// no temporary file. The write fails past a file size limit; the final step fails when a
// folder stands where the file should go.
TEST(AtomicFile, AFailedSaveLeavesNoTemporaryFile) {
  tarnvik::testing::TempFolder folder;
  const auto file = folder.path() / "a.json";
  std::ofstream(file) << "old";
  struct sigaction ignore {};
  struct sigaction old_action {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto too_big = replace_file_atomically(file, std::string(100'000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  EXPECT_FALSE(too_big.has_value());
  EXPECT_EQ(read_file(file), "old");
  EXPECT_EQ(entries(folder.path()), 1u);

  const auto in_the_way = folder.path() / "b.json";
  std::filesystem::create_directories(in_the_way / "content");
  EXPECT_FALSE(replace_file_atomically(in_the_way, "new").has_value());
  EXPECT_TRUE(std::filesystem::is_directory(in_the_way / "content"));
  EXPECT_EQ(entries(folder.path()), 2u);
}

TEST(AtomicFile, MissingFolderIsAnError) {
  tarnvik::testing::TempFolder folder;
  const auto result = replace_file_atomically(folder.path() / "no" / "a.json", "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find((folder.path() / "no").string()), std::string::npos)
      << result.error();
  EXPECT_EQ(entries(folder.path()), 0u);
}

}  // namespace
}  // namespace tarnvik::platform
