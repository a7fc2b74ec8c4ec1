#include "platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/end_request.hpp"

extern char** environ;

namespace tarnvik::platform {

namespace {

std::uint32_t decode_status(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return 255u;
}

// A library that set SIGCHLD to be ignored (some drivers do) would have the system reap our
// children the moment they end, their exit codes lost. While any child of ours runs, SIGCHLD
// is at its default; then the library's choice is put back, unless something changed it
// meanwhile.
std::mutex sigchld_lock;
int children_running = 0;            // guarded by sigchld_lock
struct sigaction sigchld_before {};  // guarded by sigchld_lock
bool sigchld_replaced = false;       // guarded by sigchld_lock

bool reaps_by_itself(const struct sigaction& action) {
  return action.sa_handler == SIG_IGN || (action.sa_flags & SA_NOCLDWAIT) != 0;
}

void hold_sigchld() {
  std::lock_guard<std::mutex> guard(sigchld_lock);
  if (children_running++ > 0) return;
  struct sigaction current {};
  if (sigaction(SIGCHLD, nullptr, &current) != 0 || !reaps_by_itself(current)) return;
  struct sigaction dflt {};
  dflt.sa_handler = SIG_DFL;
  sigemptyset(&dflt.sa_mask);
  if (sigaction(SIGCHLD, &dflt, nullptr) != 0) return;
  sigchld_before = current;
  sigchld_replaced = true;
}

void release_sigchld() {
  std::lock_guard<std::mutex> guard(sigchld_lock);
  if (--children_running > 0 || !sigchld_replaced) return;
  sigchld_replaced = false;
  struct sigaction current {};
  if (sigaction(SIGCHLD, nullptr, &current) != 0) return;
  if (current.sa_handler == SIG_DFL && !reaps_by_itself(current)) {
    sigaction(SIGCHLD, &sigchld_before, nullptr);
  }
}

// Every descriptor from 3 on is closed by exec, whoever opened it and however.
void close_on_exec_from_3() {
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  rlimit limit{};
  const rlim_t last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                          ? limit.rlim_cur
                          : 65536;
  for (rlim_t fd = 3; fd < last; ++fd) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

// Between fork and exec: only async-signal-safe calls, no allocation, no locks.
[[noreturn]] void become_child(pid_t parent, const char* program, char* const* argv,
                               int error_pipe) {
  int error = 0;
  // Killed when the starting thread ends, and if the parent already went before that was
  // set, nobody is left to wait for this child.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) error = errno;
  if (error == 0 && getppid() != parent) _exit(127);

  struct sigaction dflt {};
  dflt.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    // A request to end that the user had this program ignore (nohup) is not the child's.
    struct sigaction current {};
    if (is_end_signal(sig) && sigaction(sig, nullptr, &current) == 0 &&
        current.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(sig, &dflt, nullptr);  // fails for KILL, STOP
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  const int null = error == 0 ? open("/dev/null", O_RDWR | O_CLOEXEC) : -1;
  if (error == 0 && null < 0) error = errno;
  for (int fd = 0; error == 0 && fd < 3; ++fd) {
    if (dup2(null, fd) < 0) error = errno;
  }
  if (error == 0) {
    close_on_exec_from_3();
    execve(program, argv, environ);
    error = errno;
  }
  // The parent learns why from the pipe; it reads nothing when exec succeeded.
  while (write(error_pipe, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(127);
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      exit_code_(other.exit_code_),
      end_signal_(other.end_signal_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0 && !exit_code_) {
      terminate();
      (void)wait();
    }
    pid_ = std::exchange(other.pid_, -1);
    exit_code_ = other.exit_code_;
    end_signal_ = other.end_signal_;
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
  // Everything the child needs is made before fork: it may not allocate afterwards.
  std::string prog = program.string();
  std::vector<std::string> copies(args);
  std::vector<char*> argv;
  argv.push_back(prog.data());
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  int error_pipe[2];
  if (pipe2(error_pipe, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));

  // No handler of ours may run in the child before its dispositions are reset.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  hold_sigchld();  // before the child can end
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) become_child(parent, prog.c_str(), argv.data(), error_pipe[1]);
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(error_pipe[1]);
  if (pid < 0) {
    release_sigchld();
    close(error_pipe[0]);
    return std::unexpected(std::string(std::strerror(fork_error)));
  }

  int child_error = 0;
  ssize_t got;
  do {
    got = read(error_pipe[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  close(error_pipe[0]);
  ChildProcess child(pid);
  if (got > 0) {
    (void)child.wait();  // it ends at once; reap it
    return std::unexpected(std::string(std::strerror(child_error)));
  }
  return child;
}

std::string ChildProcess::lose(int error) {
  pid_ = -1;
  release_sigchld();
  return std::strerror(error);
}

void ChildProcess::ended(int status) {
  exit_code_ = decode_status(status);
  if (WIFSIGNALED(status)) end_signal_ = WTERMSIG(status);
  release_sigchld();
}

bool ChildProcess::ended_by_end_request() const {
  return is_end_signal(end_signal_);
}

std::expected<std::optional<std::uint32_t>, std::string> ChildProcess::try_wait() {
  if (exit_code_) return exit_code_;
  if (pid_ <= 0) return std::unexpected(std::string("no child process"));
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(lose(errno));
  if (r == 0) return std::optional<std::uint32_t>{};
  ended(status);
  return exit_code_;
}

bool ChildProcess::terminate() {
  // Only a child known to be ours and not yet reaped: its id cannot name anyone else.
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
  if (r < 0) return std::unexpected(lose(errno));
  ended(status);
  return *exit_code_;
}

}  // namespace tarnvik::platform
