#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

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

TEST(AtomicFile, WritesInPlaceWhenTheFolderRefusesTheTemporaryFile) {
  tarnvik::testing::TempFolder folder;
  // The temporary name adds 13 characters: a file name that leaves less room than that is
  // refused by the file system for every user, root included.
  const auto file = folder.path() / (std::string(245, 'a') + ".json");
  std::ofstream(file) << "a longer old content";
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(replace_file_atomically(file, "new").has_value());
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(entries(folder.path()), 1u);
}

// The in-place write is for files only: a pipe nobody reads used to block it for ever, and
// one somebody reads would have been fed the bytes.
TEST(AtomicFile, NoInPlaceWriteIntoAPipe) {
  tarnvik::testing::TempFolder folder;
  const auto pipe = folder.path() / (std::string(245, 'a') + ".json");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_FALSE(replace_file_atomically(pipe, "new").has_value());
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_FALSE(replace_file_atomically(pipe, "new").has_value());
  char byte = 0;
  EXPECT_LE(::read(reader, &byte, 1), 0);
  ::close(reader);
  EXPECT_EQ(std::filesystem::status(pipe).type(), std::filesystem::file_type::fifo);
}

TEST(AtomicFile, WritesInPlaceInAFolderTheUserCannotWrite) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may create files in any folder";
  tarnvik::testing::TempFolder folder;
  const auto locked = folder.path() / "locked";
  std::filesystem::create_directory(locked);
  const auto file = locked / "a.json";
  std::ofstream(file) << "old";
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  const auto result = replace_file_atomically(file, "new");
  ::chmod(locked.c_str(), 0755);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(entries(locked), 1u);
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
  EXPECT_NE(result.error().find("/no/a.json.tmp-"), std::string::npos) << result.error();
  EXPECT_EQ(entries(folder.path()), 0u);
}

}  // namespace
}  // namespace tarnvik::platform
