#include "platform/standard_streams.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/diagnostic.hpp"
#include "support/full_pipe.hpp"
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

// Standard error on a full pipe that nobody reads: once prepared, a library's own write into
// it returns at once, its line lost, while the descriptor the process inherited (shared with
// the parent) still waits. The program's own line waits for room instead and arrives whole.
TEST(StandardStreams, AFullPipeAsStandardErrorHoldsNoWriterButTheDiagnostics) {
  struct sigaction old_pipe {};
  ::sigaction(SIGPIPE, nullptr, &old_pipe);
  testing::FullPipe pipe;
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(pipe.write_end(), STDERR_FILENO);

  prepare_standard_streams();
  const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
  const int inherited_flags = ::fcntl(pipe.write_end(), F_GETFL);
  ssize_t library_wrote = 0;
  int library_error = 0;
  bool own_line_out = false;
  std::string read_back;
  const std::string line(100'000, 'd');
  if ((flags & O_NONBLOCK) != 0) {  // otherwise the writes below would never return
    library_wrote = ::write(STDERR_FILENO, "a library's line\n", 17);
    library_error = errno;
    std::thread writer([&] {
      own_line_out = write_line_now(line);
      // No write end left open: the reader below sees the end instead of waiting for ever.
      ::dup2(saved, STDERR_FILENO);
      pipe.close_write_end();
    });
    char buffer[65536];
    while (!read_back.ends_with("\n")) {
      const ssize_t n = ::read(pipe.read_end(), buffer, sizeof buffer);
      if (n <= 0) break;
      read_back.append(buffer, static_cast<std::size_t>(n));
    }
    writer.join();
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);

  ASSERT_NE(flags & O_NONBLOCK, 0) << "standard error still waits";
  EXPECT_EQ(inherited_flags & O_NONBLOCK, 0);
  EXPECT_EQ(library_wrote, -1);
  EXPECT_EQ(library_error, EAGAIN);
  EXPECT_TRUE(own_line_out);
  const std::size_t own = read_back.find('d');
  ASSERT_NE(own, std::string::npos);
  EXPECT_EQ(read_back.substr(0, own), std::string(own, 'f'));
  EXPECT_TRUE(read_back.substr(own) == line + "\n")
      << read_back.size() - own << " bytes after the filler";
}

}  // namespace
}  // namespace tarnvik::platform
