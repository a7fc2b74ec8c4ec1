#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/child_process.hpp"
#include "platform/dynamic_library.hpp"
#include "platform/folders.hpp"
#include "platform/languages.hpp"
#include "platform/program_path.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace tarnvik::platform {
namespace {

using testing::ScopedEnv;

TEST(Folders, FollowXdgVariablesThenHome) {
  {
    ScopedEnv a("XDG_CONFIG_HOME", "/x/config");
    ScopedEnv b("XDG_CACHE_HOME", "/x/cache");
    EXPECT_EQ(roaming_app_data_dir(), std::filesystem::path("/x/config"));
    EXPECT_EQ(local_app_data_dir(), std::filesystem::path("/x/cache"));
  }
  {
    // Empty and relative values are ignored, as XDG prescribes.
    ScopedEnv a("XDG_CONFIG_HOME", "");
    ScopedEnv b("XDG_CACHE_HOME", "relative/dir");
    ScopedEnv h("HOME", "/home/ham");
    EXPECT_EQ(roaming_app_data_dir(), std::filesystem::path("/home/ham/.config"));
    EXPECT_EQ(local_app_data_dir(), std::filesystem::path("/home/ham/.cache"));
  }
  {
    ScopedEnv a("XDG_CONFIG_HOME", nullptr);
    ScopedEnv h("HOME", nullptr);
    EXPECT_FALSE(roaming_app_data_dir().has_value());
    EXPECT_FALSE(temp_dir().empty());
  }
}

TEST(Folders, PrivateTemporaryFolderIsTheUsersOwn) {
  tarnvik::testing::TempFolder temp;
  ScopedEnv tmpdir("TMPDIR", temp.path().c_str());
  const auto own = temp.path() / fmt::format("Tarnvik-{}", ::geteuid());
  ASSERT_EQ(private_temp_dir(), own);
  struct stat st {};
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(private_temp_dir(), own);  // found again as it is

  // What another user could have put there first is refused, never used or followed.
  std::filesystem::remove(own);
  std::filesystem::create_directory(temp.path() / "elsewhere");
  std::filesystem::create_directory_symlink(temp.path() / "elsewhere", own);
  EXPECT_EQ(private_temp_dir(), std::nullopt);
  std::filesystem::remove(own);
  std::ofstream(own) << "a file";
  EXPECT_EQ(private_temp_dir(), std::nullopt);
  std::filesystem::remove(own);
  std::filesystem::create_directory(own);
  for (const mode_t mode : {0777, 0770, 0720, 0702}) {  // writable by others or by the group
    ::chmod(own.c_str(), mode);
    EXPECT_EQ(private_temp_dir(), std::nullopt) << std::oct << mode;
  }
  // Only root can give a folder away.
  if (::geteuid() == 0) {
    ::chmod(own.c_str(), 0700);
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    EXPECT_EQ(private_temp_dir(), std::nullopt);
  }
}

TEST(Languages, LocaleNamesBecomeTags) {
  struct Case {
    const char* locale;
    std::optional<std::string> tag;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", "de-DE"}, {"fr_CA", "fr-CA"},       {"en", "en"},
      {"C", std::nullopt},      {"POSIX", std::nullopt},  {"C.UTF-8", std::nullopt},
      {"", std::nullopt},       {"sr_RS@latin", "sr-RS"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(locale_to_language_tag(c.locale), c.tag) << c.locale;
  }
}

TEST(Languages, VariablePrecedence) {
  using V = std::vector<std::string>;
  using O = std::optional<std::string>;
  EXPECT_EQ(preferred_languages_from(O{"fr_FR:de"}, O{}, O{}, O{"en_US.UTF-8"}),
            (V{"fr-FR", "de", "en-US"}));
  EXPECT_EQ(preferred_languages_from(O{}, O{"de_CH.UTF-8"}, O{"fr_FR"}, O{"en_GB"}), (V{"de-CH"}));
  EXPECT_EQ(preferred_languages_from(O{}, O{""}, O{"fr_FR"}, O{"en_GB"}), (V{"fr-FR"}));
  // A C locale switches the LANGUAGE list off and names no language itself.
  EXPECT_EQ(preferred_languages_from(O{"de"}, O{}, O{}, O{"C"}), V{});
  EXPECT_EQ(preferred_languages_from(O{}, O{}, O{}, O{}), V{});
}

TEST(ProgramPath, PointsAtThisTestBinary) {
  auto p = program_path();
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(std::filesystem::exists(*p));
  EXPECT_EQ(p->filename(), "tarnvik_tests");
}

TEST(DynamicLibrary, LoadsResolvesAndReportsErrors) {
  auto missing = DynamicLibrary::open("/nonexistent/libnothing.so.0");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("libnothing.so.0"), std::string::npos) << missing.error();

  auto libm = DynamicLibrary::open("libm.so.6");
  ASSERT_TRUE(libm.has_value()) << libm.error();
  EXPECT_NE(libm->symbol("cos"), nullptr);
  EXPECT_EQ(libm->symbol("no_such_entry_point"), nullptr);
  EXPECT_EQ(libm->lookup("cos").value_or(nullptr), libm->symbol("cos"));
  auto absent = libm->lookup("no_such_entry_point");
  ASSERT_FALSE(absent.has_value());
  EXPECT_NE(absent.error().find("no_such_entry_point"), std::string::npos) << absent.error();
}

TEST(ChildProcess, ReportsExitCodesSignalsAndTermination) {
  auto run = [](std::vector<std::string> args) {
    auto child = ChildProcess::spawn("/bin/sh", args);
    EXPECT_TRUE(child.has_value());
    return child->wait().value();
  };
  EXPECT_EQ(run({"-c", "exit 0"}), 0u);
  EXPECT_EQ(run({"-c", "exit 3"}), 3u);
  EXPECT_EQ(run({"-c", "exit 1"}), 1u);
  const auto killed = run({"-c", "kill -SEGV $$"});
  EXPECT_NE(killed, 0u);
  EXPECT_NE(killed, 3u);

  // The child's streams go to the null device, so its output never reaches us.
  auto hang = ChildProcess::spawn("/bin/sleep", {"600"});
  ASSERT_TRUE(hang.has_value());
  auto state = hang->try_wait();
  ASSERT_TRUE(state.has_value());
  EXPECT_FALSE(state->has_value());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(hang->terminate());
  auto code = hang->wait();
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0u);
  // Ended, not run out: far less than the child's ten minutes, however busy the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(2));
}

TEST(ChildProcess, MissingProgramIsAnError) {
  auto child = ChildProcess::spawn("/nonexistent/program", {});
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error(), std::strerror(ENOENT));
}

// Nothing of this process's signal set-up or open files reaches the child, but for a
// hang-up this process was told to ignore (nohup): the child ignores it too.
TEST(ChildProcess, StartsWithDefaultSignalsAndOnlyTheStandardStreams) {
  struct sigaction ignore {};
  struct sigaction old_pipe {};
  struct sigaction old_hangup {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &old_hangup), 0);
  sigset_t usr1;
  sigset_t old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);
  const int inherited = ::open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
  ASSERT_GE(inherited, 3);

  // Only built-ins of the shell: a command it forks would read the mask the shell sets
  // around its own fork, not the one the child started with.
  const std::string script = "test -e /proc/$$/fd/" + std::to_string(inherited) +
                             " && exit 6; "
                             "while read -r key value; do case $key in "
                             "SigBlk:) case $value in *[!0]*) exit 4;; esac;; "
                             "SigIgn:) [ \"$value\" = 0000000000000001 ] || exit 5;; "
                             "esac; done < /proc/$$/status; exit 0";
  auto child = ChildProcess::spawn("/bin/sh", {"-c", script});
  ::close(inherited);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGHUP, &old_hangup, nullptr);
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(child->wait().value(), 0u)
      << "4: signals blocked, 5: other than the hang-up ignored, 6: descriptor kept";
}

void note_nothing(int) {}

// A driver library may have the system reap children the moment they end (SIGCHLD ignored,
// or SA_NOCLDWAIT set): a child's exit code is still read, and the library's choice is back
// once no child runs.
TEST(ChildProcess, ReadsItsExitCodeWhereTheSystemWouldReapIt) {
  struct Case {
    const char* what;
    void (*handler)(int);
    int flags;
  } const cases[] = {
      {"ignored", SIG_IGN, 0},
      {"no wait", SIG_DFL, SA_NOCLDWAIT},
      {"handled, no wait", note_nothing, SA_NOCLDWAIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct sigaction reaping {};
    struct sigaction before {};
    reaping.sa_handler = c.handler;
    reaping.sa_flags = c.flags;
    ASSERT_EQ(sigaction(SIGCHLD, &reaping, &before), 0);
    auto child = ChildProcess::spawn("/bin/sh", {"-c", "exit 3"});
    std::expected<std::uint32_t, std::string> code = std::unexpected("not started");
    if (child) code = child->wait();
    struct sigaction after {};
    sigaction(SIGCHLD, &before, &after);
    EXPECT_EQ(code.value_or(0), 3u) << (code ? "" : code.error());
    EXPECT_EQ(after.sa_handler, c.handler);
    EXPECT_EQ(after.sa_flags & SA_NOCLDWAIT, c.flags);
  }
}

// A child must not live on without anyone to end it: it goes with the thread that started
// it, and with it the process.
TEST(ChildProcess, EndsWithTheThreadThatStartedIt) {
  std::optional<std::expected<ChildProcess, std::string>> child;
  std::thread([&] { child = ChildProcess::spawn("/bin/sleep", {"30"}); }).join();
  ASSERT_TRUE(child && child->has_value());
  EXPECT_EQ((*child)->wait().value(), 128u + SIGKILL);
}

// Once its state could not be read, the child's id may name another process by now: it is
// never signalled. Here another process (a copy of this one) owns the object, so waitpid
// fails there while the child still runs here.
TEST(ChildProcess, ALostChildIsNeverSignalled) {
  auto child = ChildProcess::spawn("/bin/sleep", {"30"});
  ASSERT_TRUE(child.has_value());
  const pid_t copy = ::fork();
  if (copy == 0) {
    const bool lost = !child->try_wait().has_value();
    const bool signalled = child->terminate();
    ::_exit(lost && !signalled ? 0 : 1);
  }
  ASSERT_GT(copy, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(copy, &status, 0), copy);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto state = child->try_wait();
  ASSERT_TRUE(state.has_value());
  EXPECT_FALSE(state->has_value()) << "the child was killed by the copy";
}

}  // namespace
}  // namespace tarnvik::platform
