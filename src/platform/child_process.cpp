#include "platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace tarnvik::platform {

namespace {

std::uint32_t decode_status(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return 255u;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), exit_code_(other.exit_code_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0 && !exit_code_) {
      terminate();
      (void)wait();
    }
    pid_ = std::exchange(other.pid_, -1);
    exit_code_ = other.exit_code_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exit_code_) {
    terminate();
    (void)wait();
  }
}

std::expected<ChildProcess, std::string> ChildProcess::spawn(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  std::string prog = program.string();
  std::vector<char*> argv;
  argv.push_back(prog.data());
  std::vector<std::string> copies(args);
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  return ChildProcess(pid);
}

std::expected<std::optional<std::uint32_t>, std::string> ChildProcess::try_wait() {
  if (exit_code_) return exit_code_;
  if (pid_ <= 0) return std::unexpected(std::string("no child process"));
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(std::string(std::strerror(errno)));
  if (r == 0) return std::optional<std::uint32_t>{};
  exit_code_ = decode_status(status);
  return exit_code_;
}

bool ChildProcess::terminate() {
  if (pid_ <= 0 || exit_code_) return false;
  return kill(pid_, SIGKILL) == 0;
}

std::expected<std::uint32_t, std::string> ChildProcess::wait() {
  if (exit_code_) return *exit_code_;
  if (pid_ <= 0) return std::unexpected(std::string("no child process"));
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(std::string(std::strerror(errno)));
  exit_code_ = decode_status(status);
  return *exit_code_;
}

}  // namespace tarnvik::platform
