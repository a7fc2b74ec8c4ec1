#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>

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

TEST(AtomicFile, MissingFolderIsAnError) {
  tarnvik::testing::TempFolder folder;
  const auto result = replace_file_atomically(folder.path() / "no" / "a.json", "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("/no/a.json.tmp-"), std::string::npos) << result.error();
  EXPECT_EQ(entries(folder.path()), 0u);
}

}  // namespace
}  // namespace tarnvik::platform
