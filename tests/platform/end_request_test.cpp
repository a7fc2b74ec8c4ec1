// The end-request layer in a child process of its own, started as the program starts: how
// the child ends shows what a signal did to it. Between fork and its end the child only
// makes calls that are safe there.

#include "platform/end_request.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace tarnvik::platform {
namespace {

constexpr int END_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// How a child that ran `body` with the end signals at their defaults, but for `ignored`
// (as nohup leaves the hang-up), ended: "exit N" or the name of the signal that ended it.
std::string ending_of(const std::function<void()>& body, int ignored = 0) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const int s : END_SIGNALS) {
      struct sigaction action {};
      action.sa_handler = s == ignored ? SIG_IGN : SIG_DFL;
      ::sigaction(s, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    body();
    ::_exit(0);
  }
  if (pid < 0) return "no child";
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return "lost";
  }
  if (WIFSIGNALED(status)) return strsignal(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

// A request the program was started to ignore (nohup, a job started with Ctrl+C ignored)
// stays ignored: the window does not take it for a request, and the console modes do not
// let it end them.
TEST(EndRequests, OneIgnoredAtTheStartStaysIgnored) {
  for (const int s : END_SIGNALS) {
    SCOPED_TRACE(strsignal(s));
    const std::string ending = ending_of(
        [s] {
          take_end_requests();
          ::raise(s);
          if (end_requested()) ::_exit(1);
          release_end_requests();
          ::raise(s);
        },
        s);
    EXPECT_EQ(ending, "exit 0") << "exit 1: taken for a request to end";
  }
}

// A request that came while the program answered them itself (a console mode still reading
// its command line) ends it the moment they are let loose, by the signal's own default.
TEST(EndRequests, OneThatCameBeforeTheReleaseEndsTheProgramThen) {
  for (const int s : END_SIGNALS) {
    SCOPED_TRACE(strsignal(s));
    const std::string ending = ending_of([s] {
      take_end_requests();
      ::raise(s);
      if (!end_requested()) ::_exit(1);
      release_end_requests();
    });
    EXPECT_EQ(ending, strsignal(s)) << "exit 1: not noted";
  }
}

}  // namespace
}  // namespace tarnvik::platform
