#include "devices/bounded_call.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace tarnvik {
namespace {

using namespace std::chrono_literals;

// A call that returns is reported as returned and its captures are gone when
// bounded_call returns; a call that hangs is reported after the limit and keeps what it
// captured alive, still usable when it finally returns.
TEST(BoundedCall, ReturnedOrGivenUpWithItsStateKept) {
  auto state = std::make_shared<int>(1);
  std::weak_ptr<int> watch = state;
  EXPECT_TRUE(bounded_call([s = std::move(state)] { *s = 2; }, 60s));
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

}  // namespace
}  // namespace tarnvik
