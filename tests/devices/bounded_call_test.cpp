#include "devices/bounded_call.hpp"
#include "devices/given_up_call.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include "support/patience.hpp"

namespace tarnvik {
namespace {

using namespace std::chrono_literals;

// A call that returns is reported as returned and its captures are gone when
// bounded_call returns; a call that hangs is reported after the limit and keeps what it
// captured alive, still usable when it finally returns.
TEST(BoundedCall, ReturnedOrGivenUpWithItsStateKept) {
  auto state = std::make_shared<int>(1);
  std::weak_ptr<int> watch = state;
  EXPECT_TRUE(bounded_call([s = std::move(state)] { *s = 2; }, test::PATIENCE));
  EXPECT_TRUE(watch.expired());

  std::promise<void> release;
  std::promise<int> seen;
  auto hung_state = std::make_shared<int>(7);
  std::weak_ptr<int> hung_watch = hung_state;
  EXPECT_FALSE(bounded_call(
      [s = std::move(hung_state), gate = release.get_future().share(), &seen] {
        gate.wait();
        seen.set_value(*s);
      },
      20ms));
  EXPECT_FALSE(hung_watch.expired());
  release.set_value();
  EXPECT_EQ(seen.get_future().get(), 7);
}

// Set once bounded_call has returned; read where the worker's thread ends.
std::atomic<bool> CALL_RETURNED{false};
// 0 while the worker's thread runs; 1 when it ended before bounded_call returned, 2 after.
std::atomic<int> THREAD_END{0};

struct ThreadEndWatch {
  ~ThreadEndWatch() {
    // A bounded_call that does not wait for its worker's end gets every chance to return
    // first; one that does wait never returns before this ends.
    for (int i = 0; i < 200 && !CALL_RETURNED.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    THREAD_END.store(CALL_RETURNED.load() ? 2 : 1);
  }
};

// A call that returned in time leaves no thread behind: its thread has ended, with the
// C library's per-thread state (the loader's error text, say) freed, before bounded_call
// returns, so a program that ends at once leaks nothing.
TEST(BoundedCall, AFinishedCallLeavesNoThreadBehind) {
  EXPECT_TRUE(bounded_call(
      [] {
        thread_local ThreadEndWatch watch;
        (void)watch;
      },
      test::PATIENCE));
  CALL_RETURNED.store(true);
  EXPECT_EQ(THREAD_END.load(), 1);
}

// A hung call is given up after the limit the program names in its texts, not some
// multiple of it: never before the limit, and well before ten times it, which leaves a
// loaded machine seconds to wake the waiting thread.
TEST(BoundedCall, AHungCallIsGivenUpAfterAboutTheLimit) {
  std::promise<void> release;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(bounded_call([gate = release.get_future().share()] { gate.wait(); }));
  const auto took = std::chrono::steady_clock::now() - t0;
  release.set_value();
  EXPECT_GE(took, DEVICE_CALL_LIMIT);
  EXPECT_LT(took, 10 * DEVICE_CALL_LIMIT);
}

// Signals when the thread it lives on ends.
struct ThreadEndSignal {
  std::shared_ptr<std::promise<void>> ended;
  ~ThreadEndSignal() {
    if (ended) ended->set_value();
  }
};

// A call that comes back just as it is given up, after the limit but before the give-up is
// settled (here: while the given-up side runs), still has its late side run, once: a handle
// an open hands out in that moment is closed, not left held for the rest of the run.
TEST(BoundedCall, ACallThatReturnsAsItIsGivenUpStillHasItsLateSideRun) {
  std::promise<void> release;
  auto thread_ended = std::make_shared<std::promise<void>>();
  auto ended = thread_ended->get_future();
  std::atomic<int> late{0};
  std::atomic<int> given_up{0};
  const bool in_time = bounded_call(
      [gate = release.get_future().share(), thread_ended] {
        thread_local ThreadEndSignal signal;
        signal.ended = thread_ended;
        gate.wait();
      },
      20ms,
      [&] {
        ++given_up;
        // The call returns, and its thread ends, inside the give-up.
        release.set_value();
        ended.wait();
      },
      [&] { ++late; });
  EXPECT_FALSE(in_time);
  EXPECT_EQ(given_up.load(), 1);
  EXPECT_EQ(late.load(), 1) << "the return in the give-up's window was lost";
}

}  // namespace
}  // namespace tarnvik
