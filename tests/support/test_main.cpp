// The test program's entry point. It starts and ends like the program: libcurl is set up
// before any test starts a worker, and the process ends without exit-time clean-up, since
// tests leave detached workers (the map-tiles thread, searches) running.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/process_end.hpp"
#include "tiles/http_client.hpp"

namespace {

// Waits until no process holds the write end of `pipe_fds` any more, then removes `folder`.
// Runs as a process of its own, outside the test's process group and with its standard
// streams on the null device, so that neither a signal to the group nor a reader of the
// test's output waits for it.
[[noreturn]] void remove_when_closed(const std::filesystem::path& folder, const int pipe_fds[2]) {
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  ::close(pipe_fds[1]);
  char byte;
  while (::read(pipe_fds[0], &byte, 1) != 0 && errno == EINTR) {
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  ::_exit(0);
}

// Everything the tests of this process put into the temporary folder goes into one folder
// of its own (TMPDIR, which the programs the tests start inherit too). It is removed at the
// normal end, and a watcher removes it when the process ends any other way (a crash, a
// timeout's kill). Runs before any thread exists.
std::filesystem::path private_temp_folder() {
  std::string name = (std::filesystem::temp_directory_path() / "tarnvik-test-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) return {};
  ::setenv("TMPDIR", name.c_str(), 1);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return name;
  const pid_t first = ::fork();
  if (first == 0) {
    // The watcher is a grandchild: it belongs to no test that waits for its own children.
    if (::fork() == 0) remove_when_closed(name, pipe_fds);
    ::_exit(0);
  }
  if (first > 0) {
    while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(pipe_fds[0]);
  // The write end stays open until the process ends; close-on-exec, so that no program a
  // test starts keeps the watcher waiting.
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path temp = private_temp_folder();
  tarnvik::http_global_setup();
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  if (!temp.empty()) std::filesystem::remove_all(temp, ignored);
  tarnvik::platform::end_process(result);
}
