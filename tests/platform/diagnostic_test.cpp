#include "platform/diagnostic.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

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
  }
  ::close(full);
  testing::internal::CaptureStderr();
  diagnostic("RTL-SDR: reading again after {} failed reads", 25);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "RTL-SDR: reading again after 25 failed reads\n");
}

}  // namespace
}  // namespace tarnvik::platform
