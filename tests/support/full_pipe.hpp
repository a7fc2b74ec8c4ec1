#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace tarnvik::testing {

// An ordinary blocking pipe, filled to the brim, whose read end nobody reads: like the
// standard error of a launcher that reads it only at the end, a write into it never returns.
// Both ends are closed with the object (and with exec in a child).
class FullPipe {
 public:
  FullPipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    // Filled without waiting, then blocking again as an inherited descriptor would be.
    ::fcntl(fds_[1], F_SETFL, O_NONBLOCK);
    const std::string chunk(4096, 'f');
    while (::write(fds_[1], chunk.data(), chunk.size()) > 0) {
    }
    ::fcntl(fds_[1], F_SETFL, 0);
  }
  ~FullPipe() {
    close_read_end();
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  FullPipe(const FullPipe&) = delete;
  FullPipe& operator=(const FullPipe&) = delete;

  int write_end() const { return fds_[1]; }
  int read_end() const { return fds_[0]; }

  // The reader sees the end of the stream once no other copy of the write end is open.
  void close_write_end() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

  // A writer stuck in the pipe goes on, its write failing with EPIPE.
  void close_read_end() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace tarnvik::testing
