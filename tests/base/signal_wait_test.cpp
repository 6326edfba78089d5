#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "base/signals.h"
#include "fakes/fakes.h"

namespace hearthold::base {
namespace {

// Stop signals stay blocked in this process from here on, as in the daemon; every thread
// the test starts inherits the mask, so the waiter is the only one that takes them.
TEST(StopSignalWait, TakesProcessSignalsAndEndsWhenInterrupted) {
  sigset_t set = blockStopSignals();
  StopSignalWait wait(set);
  std::atomic<int> first{-1}, second{-1};
  std::jthread waiter([&] {
    first = wait.wait();
    second = wait.wait();
  });
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  EXPECT_TRUE(testing::eventually([&] { return first.load() != -1; }));
  EXPECT_EQ(first.load(), SIGTERM);

  wait.interrupt();
  waiter.join();
  EXPECT_EQ(second.load(), 0);
  EXPECT_EQ(wait.wait(), 0);  // stays interrupted

  // Nothing is left pending for a later waiter.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGTERM), 0);
  EXPECT_EQ(sigismember(&pending, SIGINT), 0);
}

}  // namespace
}  // namespace hearthold::base
