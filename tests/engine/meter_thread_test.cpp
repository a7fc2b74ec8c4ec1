#include "engine/meter_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/scripted_device.hpp"
#include "support/patience.hpp"

namespace tarnvik {
namespace {

using namespace std::chrono_literals;

// The limit only turns a hang into a failure.
template <typename Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = 2min) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return pred();
}

TEST(CommandChannel, DeliversInOrderAndSurvivesADroppedSender) {
  auto [sender, receiver] = make_channel<int>();
  {
    auto copy = sender;
    EXPECT_TRUE(copy.send(1));
    EXPECT_TRUE(copy.send(2));
  }
  EXPECT_EQ(receiver.try_recv(), 1);
  {
    auto gone = std::move(sender);  // every sending end dropped after this scope
  }
  EXPECT_EQ(receiver.try_recv(), 2);
  EXPECT_EQ(receiver.try_recv(), std::nullopt);  // reads like an empty queue
}

TEST(CommandChannel, SendToAFinishedReceiverFails) {
  auto [sender, receiver] = make_channel<int>();
  { auto done = std::move(receiver); }
  EXPECT_FALSE(sender.send(3));
}

TEST(MeterShared, OnlyTheNewestMeasurementWaits) {
  MeterShared shared;
  int notified = 0;
  const Notify count = [&] { ++notified; };
  publish_measurement(shared, Measurement{{1.0f}, 3.5f, 10.0f}, count);
  publish_measurement(shared, Measurement{{2.0f}, 7.25f, 20.0f}, count);
  EXPECT_EQ(notified, 2);
  EXPECT_EQ(shared.get_level(), 7.25f);
  auto m = shared.take_latest();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->offset_hz, 20.0f);
  EXPECT_FALSE(shared.take_latest().has_value());
}

// The user left a run whose thread is still busy (a receiver that takes its time or hangs
// in stop): the run reads Idle at once, and nothing its thread does later shows, neither
// before the next Start nor on the next run.
TEST(MeterShared, ALeftRunIsIdleAtOnceAndItsThreadNoLongerShows) {
  MeterShared shared;
  const std::uint64_t first = begin_run(shared);
  // The old thread acts in steps, each when the test asks for it.
  std::mutex lock;
  std::condition_variable changed;
  int asked = 0, done = 0;
  const auto step = [&](int n) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return asked >= n; });
  };
  const auto ask = [&](int n) {
    std::unique_lock<std::mutex> guard(lock);
    asked = n;
    changed.notify_all();
    changed.wait(guard, [&] { return done >= n; });
  };
  const auto did = [&](int n) {
    std::lock_guard<std::mutex> guard(lock);
    done = n;
    changed.notify_all();
  };
  std::thread old([&] {
    bind_thread_to_run(first);
    shared.set_status(MeterStatus{MeterStatus::Running{"stick", {}, 0}});
    publish_measurement(shared, Measurement{{1.0f}, 23.3f, 0.0f}, {});
    did(1);
    step(2);  // after Stop, before any new Start
    shared.set_status(MeterStatus{MeterStatus::Running{"stick", {"a"}, 0}});
    publish_measurement(shared, Measurement{{2.0f}, 24.0f, 0.0f}, {});
    did(2);
    step(3);  // after the next Start
    shared.set_status(MeterStatus{MeterStatus::Running{"stick", {"b"}, 0}});
    publish_measurement(shared, Measurement{{3.0f}, 25.0f, 0.0f}, {});
    finish_thread(shared, first, MeterStatus{MeterStatus::Failed{"late"}});
    did(3);
  });
  ask(1);
  EXPECT_TRUE(meter_status(shared).is_running());

  leave_run(shared);
  EXPECT_TRUE(meter_status(shared).is_idle());
  EXPECT_EQ(shared.get_level(), 0.0f);
  EXPECT_FALSE(shared.take_latest().has_value());

  ask(2);
  EXPECT_TRUE(meter_status(shared).is_idle());
  EXPECT_EQ(shared.get_level(), 0.0f);
  EXPECT_FALSE(shared.take_latest().has_value());

  const std::uint64_t second = begin_run(shared);
  EXPECT_NE(second, first);
  ask(3);
  old.join();
  EXPECT_TRUE(meter_status(shared).is_opening());
  EXPECT_EQ(shared.get_level(), 0.0f);
  EXPECT_FALSE(shared.take_latest().has_value());
}

// Stop, Start, Stop, Start while the first run's thread still holds the receiver: the
// second run, left while it waited, ends at once without going on to open anything; the
// third goes on as soon as the first thread has ended, and that thread's end leaves the
// third run alone. The waits end by the events: every driver call of an earlier thread is
// bounded.
TEST(MeterShared, ARunWaitsOnlyForTheThreadsOfEarlierRuns) {
  using std::chrono::minutes;
  MeterShared shared;
  const std::uint64_t first = begin_run(shared);  // its thread is this test
  leave_run(shared);

  const std::uint64_t second = begin_run(shared);
  std::promise<void> second_waits;
  auto second_goes_on = std::async(std::launch::async, [&] {
    bind_thread_to_run(second);
    second_waits.set_value();
    const bool go_on = wait_for_earlier_threads(shared, second) == EarlierThreads::Gone;
    finish_thread(shared, second, MeterStatus{MeterStatus::Idle{}});
    return go_on;
  });
  second_waits.get_future().wait();
  leave_run(shared);
  ASSERT_EQ(second_goes_on.wait_for(minutes(2)), std::future_status::ready)
      << "a left run waits for the thread before it";
  EXPECT_FALSE(second_goes_on.get());

  const std::uint64_t third = begin_run(shared);
  std::atomic<bool> first_ended{false};
  auto third_goes_on = std::async(std::launch::async, [&] {
    bind_thread_to_run(third);
    const bool go_on = wait_for_earlier_threads(shared, third) == EarlierThreads::Gone;
    return std::pair(go_on, first_ended.load());
  });
  first_ended = true;
  finish_thread(shared, first, MeterStatus{MeterStatus::Failed{"late"}});
  ASSERT_EQ(third_goes_on.wait_for(minutes(2)), std::future_status::ready)
      << "the third run still waits after the earlier threads ended";
  const auto [go_on, after_first] = third_goes_on.get();
  EXPECT_TRUE(go_on);
  EXPECT_TRUE(after_first) << "went on while the first thread still held the receiver";
  EXPECT_TRUE(meter_status(shared).is_opening());
}

// The wait has a limit of its own all the same: a thread of an earlier run that never
// leaves the driver ends the wait with its own verdict instead of holding the run in
// Opening for ever.
TEST(MeterShared, TheWaitForEarlierThreadsEndsAtItsLimit) {
  MeterShared shared;
  begin_run(shared, DeviceKind::RtlSdr);  // its thread is this test, and it never ends
  leave_run(shared);
  const std::uint64_t next = begin_run(shared, DeviceKind::RtlSdr);
  EXPECT_EQ(wait_for_earlier_threads(shared, next, std::chrono::milliseconds(50)),
            EarlierThreads::StillThere);
  EXPECT_TRUE(meter_status(shared).is_opening());
}

// A run waits only for earlier threads of its own receiver family: another family's driver
// is no concern of it.
TEST(MeterShared, ARunDoesNotWaitForAnotherFamilysThread) {
  MeterShared shared;
  begin_run(shared, DeviceKind::Airspy);  // its thread is this test, and it never ends
  leave_run(shared);
  const std::uint64_t stick = begin_run(shared, DeviceKind::RtlSdr);
  auto goes_on = std::async(std::launch::async, [&] {
    bind_thread_to_run(stick);
    return wait_for_earlier_threads(shared, stick) == EarlierThreads::Gone;
  });
  const bool ended = goes_on.wait_for(test::PATIENCE) == std::future_status::ready;
  if (!ended) leave_run(shared);  // lets the wait end
  EXPECT_TRUE(ended) << "waits for the Airspy run's thread";
  EXPECT_EQ(goes_on.get(), ended);
}

// The same through spawn_meter, with a receiver that is slow to let go: the left second run
// never opens it, the third opens it once the first has closed it and measures, and
// nothing of the left runs shows.
TEST(MeterThread, StopStartStopStartWhileTheReceiverIsSlowToStop) {
  using std::chrono::minutes;
  auto shared = std::make_shared<MeterShared>();
  auto log = std::make_shared<testing::DeviceLog>();
  // Shared with the measuring threads, which may outlive a failed test.
  struct Opening {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::uint64_t> opened_by;  // the tuning of each run that opened
    bool third_may_open = false;
    void let_open() {
      {
        std::lock_guard<std::mutex> guard(lock);
        third_may_open = true;
      }
      changed.notify_all();
    }
  };
  auto opening = std::make_shared<Opening>();
  struct Release {
    std::shared_ptr<testing::DeviceLog> log;
    std::shared_ptr<Opening> opening;
    ~Release() {
      log->release_stop();
      opening->let_open();
    }
  } const release{log, opening};

  const auto start = [&](std::uint64_t tuning) {
    MeterStart s{DeviceKind::RtlSdr, "stick", std::nullopt, 1537.1e6, false, tuning};
    s.open = [log, opening, tuning](
                 DeviceKind,
                 const std::string&) -> std::expected<std::unique_ptr<SdrDevice>, std::string> {
      std::unique_lock<std::mutex> guard(opening->lock);
      opening->opened_by.push_back(tuning);
      opening->changed.notify_all();
      // Held until the test has looked at what the earlier threads left behind.
      if (opening->opened_by.size() == 2) {
        opening->changed.wait(guard, [&] { return opening->third_may_open; });
      }
      return std::make_unique<testing::ScriptedDevice>(testing::DeviceScript{}, log);
    };
    return spawn_meter(shared, std::move(s), [] {});
  };
  const auto press_stop = [&](std::optional<CommandSender>& sender) {
    stop_meter(sender);
    leave_run(*shared);
  };
  const auto shows_nothing = [&] {
    EXPECT_TRUE(meter_status(*shared).is_opening());
    EXPECT_EQ(shared->get_level(), 0.0f);
    EXPECT_FALSE(shared->take_latest().has_value());
  };

  auto first = start(1);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(wait_for([&] { return shared->take_latest().has_value(); }));
  {
    std::lock_guard<std::mutex> guard(log->m);
    log->hold_stop = true;
  }
  press_stop(first);
  ASSERT_TRUE(wait_for([&] { return log->held_stops() == 1; }));

  auto second = start(2);
  ASSERT_TRUE(second.has_value());
  press_stop(second);
  auto third = start(3);
  ASSERT_TRUE(third.has_value());
  // The left second run ends without waiting for the first.
  EXPECT_TRUE(wait_for([&] {
    std::lock_guard<std::mutex> guard(shared->status_lock);
    return shared->live_threads.size() == 2;
  })) << "the left run still waits";
  shows_nothing();

  log->release_stop();
  {
    std::unique_lock<std::mutex> guard(opening->lock);
    ASSERT_TRUE(opening->changed.wait_for(guard, minutes(2),
                                          [&] { return opening->opened_by.size() == 2; }));
    EXPECT_EQ(opening->opened_by, (std::vector<std::uint64_t>{1, 3}));
  }
  shows_nothing();  // the first thread has ended: its end changed nothing
  EXPECT_EQ(log->open_now.load(), 0);
  opening->let_open();

  std::optional<Measurement> m;
  ASSERT_TRUE(wait_for([&] { return (m = shared->take_latest()).has_value(); }));
  EXPECT_EQ(m->tuning, 3u);
  EXPECT_TRUE(meter_status(*shared).is_running());
  EXPECT_EQ(log->most_open.load(), 1) << "the receiver was open twice at once";
  stop_meter(third);
  EXPECT_TRUE(wait_for([&] { return meter_status(*shared).is_idle(); }));
}

TEST(MeterThread, DemoRunGoesRunningThenIdleOnStop) {
  auto shared = std::make_shared<MeterShared>();
  std::atomic<int> repaints{0};
  auto sender = spawn_meter(shared, MeterStart{}, [&] { ++repaints; });
  ASSERT_TRUE(sender.has_value());
  EXPECT_TRUE(wait_for([&] { return repaints.load() >= 2; }));
  EXPECT_TRUE(meter_status(*shared).running());

  // Neither a second start nor a start of another kind goes through while running.
  EXPECT_FALSE(spawn_meter(shared, MeterStart{DeviceKind::Airspy, "x", {}, 1e9, false}, {}));
  EXPECT_TRUE(meter_status(*shared).running());

  stop_meter(sender);
  EXPECT_FALSE(sender.has_value());
  EXPECT_TRUE(wait_for([&] { return meter_status(*shared).is_idle(); }));
  EXPECT_EQ(shared->get_level(), 0.0f);
  stop_meter(sender);  // nothing to stop: a no-op
}

TEST(MeterThread, RefusesToStartWhileOpening) {
  auto shared = std::make_shared<MeterShared>();
  shared->set_status(MeterStatus{MeterStatus::Opening{}});
  EXPECT_FALSE(spawn_meter(shared, MeterStart{}, {}).has_value());
  EXPECT_TRUE(meter_status(*shared).is_opening());
}

// A receiver run that fails before streaming ends Failed with its text, level 0,
// and exactly one repaint from the thread body.
TEST(MeterThread, FailedOpenLeavesTheTextAndOneRepaint) {
  auto shared = std::make_shared<MeterShared>();
  shared->set_level(5.0f);
  std::atomic<int> repaints{0};
  auto [sender, receiver] = make_channel<MeterCommand>();
  MeterRequest request{
      std::move(receiver), DeviceKind::RtlSdr, "no-such-receiver", {}, shared, 1537.1e6, false};
  meter_thread(std::move(request), [&] { ++repaints; });
  auto status = meter_status(*shared);
  ASSERT_TRUE(status.failed());
  EXPECT_FALSE(status.failed()->text.empty());
  EXPECT_EQ(shared->get_level(), 0.0f);
  EXPECT_EQ(repaints.load(), 1);
  EXPECT_FALSE(sender.send(MeterCommand{MeterCommand::Stop{}}));  // receiving end released
}

// Run under ThreadSanitizer: a publisher and status writer against readers taking
// snapshots and measurements.
TEST(MeterShared, ConcurrentPublishAndRead) {
  MeterShared shared;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      publish_measurement(shared, Measurement{std::vector<float>(8, float(i)), float(i), 0.0f}, {});
      if (i % 100 == 0) {
        shared.set_status(MeterStatus{MeterStatus::Running{"Demo", {"a", "b"}, i}});
      }
    }
    done = true;
  });
  std::size_t taken = 0;
  float last = -1.0f;
  while (!done) {
    auto s = meter_status(shared);
    if (auto r = s.running()) {
      ASSERT_EQ(r->gains.size(), 2u);
    }
    if (auto m = shared.take_latest()) {
      ASSERT_EQ(m->spectrum.size(), 8u);
      ASSERT_GT(m->snr_db, last);  // never an older one after a newer
      last = m->snr_db;
      ++taken;
    }
    (void)shared.get_level();
  }
  writer.join();
  // On a busy machine the writer may finish before the reader took anything; the last
  // measurement is then still waiting.
  if (auto m = shared.take_latest()) {
    EXPECT_EQ(m->snr_db, 19999.0f);
    ++taken;
  }
  EXPECT_GT(taken, 0u);
}

}  // namespace
}  // namespace tarnvik
