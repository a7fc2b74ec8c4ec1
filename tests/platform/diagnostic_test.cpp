#include "platform/diagnostic.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "support/capture_stderr.hpp"
#include "support/full_pipe.hpp"
#include "support/patience.hpp"

namespace tarnvik::platform {
namespace {

// Standard error moved onto `fd` (or closed, for -1) for the life of the object.
class StandardErrorOn {
 public:
  explicit StandardErrorOn(int fd) : saved_(::dup(STDERR_FILENO)) {
    if (fd >= 0) {
      ::dup2(fd, STDERR_FILENO);
    } else {
      ::close(STDERR_FILENO);
    }
  }
  ~StandardErrorOn() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StandardErrorOn(const StandardErrorOn&) = delete;
  StandardErrorOn& operator=(const StandardErrorOn&) = delete;

 private:
  int saved_;
};

// A diagnostic that cannot be written is lost; it neither throws (which would end the
// writing thread and with it the program) nor disturbs the next line.
TEST(Diagnostic, AFullOrClosedStandardErrorLosesTheLine) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  for (const int target : {full, -1}) {
    StandardErrorOn swapped(target);
    diagnostic("ERROR RTL-SDR: read failed {}\u00D7 in a row (libusb {}) \u2013 stick lost?", 25,
               -1);
    diagnostic("{}", std::string(100'000, 'x'));
    finish_diagnostics();  // written (and lost) while the stream is swapped
  }
  ::close(full);
  tarnvik::test::capture_stderr();
  diagnostic("RTL-SDR: reading again after {} failed reads", 25);
  finish_diagnostics();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "RTL-SDR: reading again after 25 failed reads\n");
}

// A write cut short goes on after what went out: the rest of the line follows, not its
// start once more. Here the stream is a pipe that a signal interrupts once it is full.
TEST(Diagnostic, APartialWriteGoesOnAfterWhatWentOut) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const int capacity = ::fcntl(fds[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  struct sigaction interrupt {};
  struct sigaction old_action {};
  interrupt.sa_handler = [](int) {};  // without SA_RESTART: the write returns what it wrote
  ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &old_action), 0);
  std::string line;
  for (int i = 0; line.size() < 3 * static_cast<std::size_t>(capacity); ++i) {
    line += std::to_string(i) + ' ';
  }
  const pthread_t writer = ::pthread_self();
  std::string got;
  std::thread reader([&] {
    // A full pipe: the write is under way and has to wait for room.
    int queued = 0;
    while (::ioctl(fds[0], FIONREAD, &queued) == 0 && queued < capacity) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::pthread_kill(writer, SIGUSR1);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) got.append(buffer, n);
  });
  {
    StandardErrorOn swapped(fds[1]);
    EXPECT_TRUE(write_line_now(line));
  }
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  ::sigaction(SIGUSR1, &old_action, nullptr);
  EXPECT_EQ(got.size(), line.size() + 1);
  EXPECT_TRUE(got == line + "\n") << "the output starts " << got.substr(0, 40) << "...";
}

// Everything read from `fd` until the end of the stream.
std::string read_to_end(int fd) {
  std::string got;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, n);
  return got;
}

// Standard error on a pipe that is read all the time: a burst from one thread arrives whole
// and in order, however far behind the writer thread is when the burst ends.
TEST(Diagnostic, ABurstOnAStreamThatIsReadArrivesWhole) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  auto got = std::async(std::launch::async, [&] { return read_to_end(fds[0]); });
  constexpr int LINES = 1000;
  {
    StandardErrorOn swapped(fds[1]);
    std::thread([] {
      for (int i = 0; i < LINES; ++i) diagnostic("line {} of a burst", i);
    }).join();
    // A stream that is read never stays stuck; a busy machine may only make it look so.
    while (!finish_diagnostics()) {
    }
  }
  ::close(fds[1]);
  const std::string text = got.get();
  ::close(fds[0]);
  std::string expected;
  for (int i = 0; i < LINES; ++i) expected += fmt::format("line {} of a burst\n", i);
  EXPECT_TRUE(text == expected) << "got " << std::count(text.begin(), text.end(), '\n')
                                << " lines, the last ones: "
                                << text.substr(text.size() -
                                               std::min<std::size_t>(text.size(), 60));
}

// Far more than the queue's byte bound, line by line through this process's queue to a
// stream that is read: every line gives back all it cost when it goes out, so that later,
// when the stream stalls, the queue still takes the few lines that follow.
TEST(Diagnostic, LinesThatWentOutLeaveTheWholeBoundToTheNext) {
  constexpr int BATCHES = 40;
  constexpr int LINES = 1000;  // per batch, far less than the bound
  {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    auto got = std::async(std::launch::async, [&] { return read_to_end(fds[0]); });
    {
      StandardErrorOn swapped(fds[1]);
      for (int b = 0; b < BATCHES; ++b) {
        for (int i = 0; i < LINES; ++i) diagnostic("{}", b * LINES + i);
        while (!finish_diagnostics()) {
        }
      }
    }
    ::close(fds[1]);
    const std::string text = got.get();
    ::close(fds[0]);
    std::string expected;
    for (int i = 0; i < BATCHES * LINES; ++i) expected += fmt::format("{}\n", i);
    EXPECT_TRUE(text == expected) << "got " << std::count(text.begin(), text.end(), '\n')
                                  << " lines";
  }
  // The writer waits in the first line, the others wait in the queue.
  testing::FullPipe stream;
  std::future<std::string> got;
  {
    StandardErrorOn swapped(stream.write_end());
    for (const char* line : {"first", "second", "third"}) diagnostic("{}", line);
    got = std::async(std::launch::async, [&] { return read_to_end(stream.read_end()); });
    while (!finish_diagnostics()) {
    }
  }
  stream.close_write_end();
  const std::string text = got.get();
  EXPECT_TRUE(text.ends_with("first\nsecond\nthird\n")) << text.substr(text.size() - 40);
}

// A stream that has stopped taking lines keeps only a bounded queue waiting: of 40 lines of
// 100 kB written while nobody reads, the first few come out once the stream is read, the
// rest are lost.
TEST(Diagnostic, AStuckStreamKeepsABoundedQueue) {
  testing::FullPipe stream;
  constexpr std::size_t LINES = 40;
  std::future<std::string> got;
  {
    StandardErrorOn swapped(stream.write_end());
    const std::string padding(100'000, 'x');
    for (std::size_t i = 0; i < LINES; ++i) diagnostic("{} {}", i, padding);
    got = std::async(std::launch::async, [&] { return read_to_end(stream.read_end()); });
    while (!finish_diagnostics()) {
    }
  }
  stream.close_write_end();
  const std::string text = got.get();
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  EXPECT_GE(lines, 2u);
  EXPECT_LT(lines, LINES);
}

// Standard error on a pipe that is full and never read (a launcher that reads it only at
// the end): writing a diagnostic returns at once, lines beyond the queue are dropped, and
// the end of the process does not wait for the stream.
TEST(Diagnostic, AFullPipeNobodyReadsStopsNoThread) {
  testing::FullPipe stream;
  {
    StandardErrorOn swapped(stream.write_end());
    auto writing = std::async(std::launch::async, [] {
      for (int i = 0; i < 1000; ++i) diagnostic("line {} of a stream nobody reads", i);
      finish_diagnostics();
    });
    // Generous: the calls only queue, and the end gives up after half a second.
    const bool returned = writing.wait_for(test::PATIENCE) == std::future_status::ready;
    EXPECT_TRUE(returned) << "a thread waits on standard error";
    stream.close_read_end();  // a stuck write ends, and the rest of the queue follows it
    finish_diagnostics();
  }
}

}  // namespace
}  // namespace tarnvik::platform
