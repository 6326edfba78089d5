#include "base/runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/clock.h"
#include "base/files.h"
#include "fakes/fakes.h"

namespace hearthold::base {
namespace {

using namespace std::chrono_literals;

TEST(ExecRunner, CombinesOutputAndReportsExitStatus) {
  ExecRunner r;
  auto ok = r.run(Context{}, "/bin/sh", {"-c", "echo out; echo err 1>&2"});
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.output, "out\nerr\n");

  auto bad = r.run(Context{}, "/bin/sh", {"-c", "echo partial; exit 3"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error->message(), "exit status 3");
  EXPECT_EQ(bad.output, "partial\n");
}

TEST(ExecRunner, ArgumentsAreNotInterpretedByAShell) {
  ExecRunner r;
  auto res = r.run(Context{}, "/bin/echo", {"$HOME", "a;b", "'q'"});
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res.output, "$HOME a;b 'q'\n");
}

TEST(ExecRunner, StartFailure) {
  ExecRunner r;
  auto res = r.run(Context{}, "/nonexistent/tool", {});
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.error->message().find("fork/exec /nonexistent/tool"), std::string::npos);
}

TEST(ExecRunner, DeadlineKillsTheWholeGroup) {
  ExecRunner r;
  SteadyMonotonicClock real;  // real programs, really killed
  auto start = std::chrono::steady_clock::now();
  // The grandchild holds the pipe open; only killing the group ends the run.
  auto res = r.run(Context{}.withTimeout(real, 300ms), "/bin/sh", {"-c", "sleep 30 & sleep 30"});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(hasCode(*res.error, "deadline_exceeded"));
  EXPECT_LT(took, 5s);
}

TEST(ExecRunner, CancellationStopsTheProgram) {
  ExecRunner r;
  testing::TempDir dir;
  const std::string running = dir.file("running");
  std::stop_source stop;
  std::jthread canceller([&] {
    // The program runs (it has left its mark) when the stop comes.
    EXPECT_TRUE(testing::eventually([&] { return readFile(running).has_value(); }));
    stop.request_stop();
  });
  auto res =
      r.run(Context(stop.get_token()), "/bin/sh", {"-c", ": > \"$0\"; exec sleep 30", running});
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(hasCode(*res.error, "canceled"));
}

}  // namespace
}  // namespace hearthold::base
