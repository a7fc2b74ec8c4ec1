#include "platform/standard_streams.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "platform/diagnostic.hpp"
#include "support/temp_folder.hpp"

namespace tarnvik::platform {
namespace {

// A standard stream that was closed when the program started goes to the null device: a
// file opened afterwards would otherwise take its number and receive the diagnostics.
// A reader that went away no longer ends the process.
TEST(StandardStreams, AClosedStreamKeepsItsNumberFromLaterFilesAndBrokenPipesAreIgnored) {
  testing::TempFolder dir;
  struct sigaction old_pipe {};
  ::sigaction(SIGPIPE, nullptr, &old_pipe);
  const int saved = ::dup(STDERR_FILENO);
  ::close(STDERR_FILENO);

  prepare_standard_streams();
  const auto file = dir.path() / "settings.json";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  diagnostic("SDRplay API {:.2f} loaded from {}", 3.15, "/usr/local/lib/libsdrplay_api.so.3");
  struct sigaction pipe_now {};
  ::sigaction(SIGPIPE, nullptr, &pipe_now);

  ::close(fd);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  EXPECT_NE(fd, STDERR_FILENO);
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
  EXPECT_EQ(pipe_now.sa_handler, SIG_IGN);
}

}  // namespace
}  // namespace tarnvik::platform
