#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnvik::platform {

// The running program's own executable, as a path the system resolves to the very file
// this process runs even after that file was replaced or removed on disk.
inline constexpr const char* RUNNING_PROGRAM = "/proc/self/exe";

// A child process started with exactly the given arguments (no shell), its standard
// streams on the null device. It starts with default signal dispositions (except that a
// request to end which this program ignores is ignored by the child too) and an empty
// signal mask, inherits no descriptor but the three standard ones, and is killed by the
// system when the thread that started it ends (with the process, for one). Destroying a
// running child terminates and reaps it, so no child outlives its owner.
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
  // state gives an error text, and from then on the child is lost: its process id may
  // already name another process, so it is never signalled or waited for again.
  std::expected<std::optional<std::uint32_t>, std::string> try_wait();

  // Forcibly ends the child; false when that failed or the child is lost.
  bool terminate();

  // Waits without a time limit for the child to end and returns its exit code.
  std::expected<std::uint32_t, std::string> wait();

  // Whether the child was ended by a request to end from outside (an interrupt, terminate
  // or hang-up signal; Ctrl+C reaches the terminal's whole job, this program too): its end
  // then says nothing about its own work.
  bool ended_by_end_request() const;

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  // Marks the child lost after a failed wait; gives the error text.
  std::string lose(int error);
  // Notes how the reaped child ended.
  void ended(int status);

  pid_t pid_ = -1;  // -1 once lost
  std::optional<std::uint32_t> exit_code_;
  int end_signal_ = 0;  // the signal that ended it, if one did
};

}  // namespace tarnvik::platform
