#include "base/sleeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fakes/fakes.h"

namespace hearthold {
namespace {

using namespace std::chrono_literals;
using base::WakeReason;

TEST(RealSleeper, ElapsesStopsAndWakesOnReady) {
  base::RealSleeper sleeper;
  std::stop_source never;
  EXPECT_EQ(sleeper.waitFor(never.get_token(), 1ms), WakeReason::Elapsed);

  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);  // real time: the real sleeper is what is tested
    stop.request_stop();
  });
  // An hour-long wait ends with the stop; the test would time out otherwise.
  EXPECT_EQ(sleeper.waitFor(stop.get_token(), 1h), WakeReason::Stopped);
  EXPECT_FALSE(sleeper.sleepFor(stop.get_token(), 1h));

  std::atomic<bool> flag{false};
  std::jthread signaller([&] {
    std::this_thread::sleep_for(20ms);  // real time, as above
    flag = true;
    sleeper.notify();
  });
  EXPECT_EQ(sleeper.waitFor(never.get_token(), 1h, [&] { return flag.load(); }), WakeReason::Ready);
}

TEST(FakeTime, WaitEndsOnlyWhenTimeReachesTheDeadline) {
  testing::FakeTime time;
  std::stop_source stop;
  std::atomic<int> state{0};
  std::jthread loop(
      [&] { state = time.waitFor(stop.get_token(), 10s) == WakeReason::Elapsed ? 1 : 2; });
  ASSERT_TRUE(time.waitForSleepers(1));
  time.advance(9s);
  ASSERT_TRUE(time.waitForSleepers(1));  // still parked: 1 s to go
  EXPECT_EQ(state.load(), 0);
  const auto before = time.now();
  time.advance(1s);
  loop.join();
  EXPECT_EQ(state.load(), 1);
  EXPECT_EQ(time.now() - before, 1s);
  EXPECT_EQ(time.sleepers(), 0u);
}

TEST(FakeTime, StepsALoopOnePassAtATime) {
  testing::FakeTime time;
  std::atomic<int> passes{0};
  std::jthread loop([&](std::stop_token st) {
    while (time.sleepFor(st, 5s)) ++passes;
  });
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(time.waitForSleepers(1));
    time.advance(5s);
    ASSERT_TRUE(time.waitForSleepers(1));
    EXPECT_EQ(passes.load(), i);
  }
  loop.request_stop();
  loop.join();
  EXPECT_EQ(passes.load(), 3);
}

TEST(FakeTime, NotifyRechecksReadyAndStopWins) {
  testing::FakeTime time;
  std::stop_source stop;
  std::atomic<bool> flag{false};
  std::atomic<int> reason{-1};
  std::jthread waiter([&] {
    reason = static_cast<int>(time.waitFor(stop.get_token(), 1h, [&] { return flag.load(); }));
  });
  ASSERT_TRUE(time.waitForSleepers(1));
  time.notify();  // predicate still false: goes back to sleep
  ASSERT_TRUE(time.waitForSleepers(1));
  EXPECT_EQ(reason.load(), -1);
  flag = true;
  time.notify();
  waiter.join();
  EXPECT_EQ(reason.load(), static_cast<int>(WakeReason::Ready));

  std::jthread stopped([&] { reason = static_cast<int>(time.waitFor(stop.get_token(), 1h)); });
  ASSERT_TRUE(time.waitForSleepers(1));
  stop.request_stop();
  stopped.join();
  EXPECT_EQ(reason.load(), static_cast<int>(WakeReason::Stopped));
}

// For a loop on the test's own thread: every wait passes at once and is recorded, and the one
// after `stop_after` waits reports Stopped.
TEST(FakeTime, AutoAdvancePassesEachWaitAtOnceAndRecordsIt) {
  testing::FakeTime time;
  time.autoAdvance(3);
  const auto start = time.now();
  std::stop_source never;
  std::vector<WakeReason> reasons;
  for (auto d : {1000ms, 2000ms, 3500ms, 4000ms}) {
    reasons.push_back(time.waitFor(never.get_token(), d));
  }
  EXPECT_EQ(reasons, (std::vector<WakeReason>{WakeReason::Elapsed, WakeReason::Elapsed,
                                              WakeReason::Elapsed, WakeReason::Stopped}));
  EXPECT_EQ(time.now() - start, 6500ms);
  EXPECT_EQ(time.waits(), (std::vector<std::chrono::seconds>{1s, 2s, 3s, 4s}));

  // A wait that its predicate ends moves nothing.
  time.autoAdvance();
  EXPECT_EQ(time.waitFor(never.get_token(), 1h, [] { return true; }), WakeReason::Ready);
  EXPECT_EQ(time.now() - start, 6500ms);
}

TEST(FakeTime, WallClockMovesWithMonotonicTime) {
  testing::FakeTime time(std::chrono::system_clock::time_point(1000s), "Europe/Berlin");
  EXPECT_EQ(time.wall().now(), std::chrono::system_clock::time_point(1000s));
  EXPECT_EQ(time.wall().zone(), "Europe/Berlin");
  time.advance(90s);
  EXPECT_EQ(time.wall().now(), std::chrono::system_clock::time_point(1090s));
  EXPECT_FALSE(time.waitForSleepers(1, 10ms));  // nobody waits: reports instead of hanging
}

}  // namespace
}  // namespace hearthold
