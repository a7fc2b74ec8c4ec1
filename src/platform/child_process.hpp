#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnvik::platform {

// A child process started with exactly the given arguments (no shell), its standard
// streams on the null device. Destroying a running child terminates and reaps it,
// so no child outlives its owner.
class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  static std::expected<ChildProcess, std::string> spawn(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args);

  // Without waiting: nullopt while the child runs, else its exit code. A child ended
  // by a signal reports 128 + the signal number (never 0 or 3). An error reading the
  // state gives an error text.
  std::expected<std::optional<std::uint32_t>, std::string> try_wait();

  // Forcibly ends the child; false when that failed.
  bool terminate();

  // Waits without a time limit for the child to end and returns its exit code.
  std::expected<std::uint32_t, std::string> wait();

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  std::optional<std::uint32_t> exit_code_;
};

}  // namespace tarnvik::platform
