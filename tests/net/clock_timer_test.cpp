#include "net/clock_timer.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "fakes/fake_time.h"

namespace hearthold::net {
namespace {

using namespace std::chrono_literals;
using boost::system::error_code;

// The ends of every wait, in order.
struct Ends {
  std::vector<error_code> seen;
  auto handler() {
    return [this](const error_code& ec) { seen.push_back(ec); };
  }
};

// Runs what the loop has ready, including what that makes ready.
void runReady(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

TEST(ClockTimer, FiresWhenTheSteppedClockReachesTheExpiry) {
  testing::FakeTime time;
  boost::asio::io_context io;
  ClockTimer timer(io.get_executor(), time);
  Ends ends;
  timer.expiresAfter(5s);
  timer.asyncWait(ends.handler());
  runReady(io);
  time.advance(5s - 1ms);
  runReady(io);
  EXPECT_TRUE(ends.seen.empty());
  time.advance(1ms);
  runReady(io);
  ASSERT_EQ(ends.seen.size(), 1u);
  EXPECT_FALSE(ends.seen[0]);

  // An expiry that has passed already ends the next wait at once.
  timer.expiresAt(time.now() - 1s);
  timer.asyncWait(ends.handler());
  runReady(io);
  ASSERT_EQ(ends.seen.size(), 2u);
  EXPECT_FALSE(ends.seen[1]);
}

TEST(ClockTimer, NewExpiryCancelAndDestructionAbortTheWait) {
  testing::FakeTime time;
  boost::asio::io_context io;
  Ends ends;
  ClockTimer timer(io.get_executor(), time);
  timer.expiresAfter(1s);
  timer.asyncWait(ends.handler());
  timer.cancel();
  timer.expiresAfter(1s);
  timer.asyncWait(ends.handler());
  timer.expiresAfter(2s);  // the wait for the first second ends here
  timer.asyncWait(ends.handler());
  {
    ClockTimer gone(io.get_executor(), time);
    gone.expiresAfter(1s);
    gone.asyncWait(ends.handler());
  }
  runReady(io);
  time.advance(1s);
  runReady(io);
  const auto aborted = make_error_code(boost::asio::error::operation_aborted);
  EXPECT_EQ(ends.seen, (std::vector<error_code>{aborted, aborted, aborted}));
  time.advance(1s);
  runReady(io);
  EXPECT_EQ(ends.seen, (std::vector<error_code>{aborted, aborted, aborted, error_code()}));
}

// On the real clock it is a plain steady timer (real time is the point here).
TEST(ClockTimer, OnTheRealClockItWaitsRealTime) {
  base::SteadyMonotonicClock real;
  boost::asio::io_context io;
  ClockTimer timer(io.get_executor(), real);
  Ends ends;
  const auto start = std::chrono::steady_clock::now();
  timer.expiresAfter(20ms);
  timer.asyncWait(ends.handler());
  io.run();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  EXPECT_EQ(ends.seen, (std::vector<error_code>{error_code()}));
}

}  // namespace
}  // namespace hearthold::net
