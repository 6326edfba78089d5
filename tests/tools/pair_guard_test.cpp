#include "pair_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hearthold::parent {
namespace {

using namespace std::chrono_literals;
using Admit = PairGuard::Admit;

const PairGuard::TimePoint kStart{std::chrono::seconds(1'800'000'000)};

TEST(PairGuard, BucketsPerAddressAndInTotal) {
  PairGuard g;
  auto t = kStart;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(g.admit("192.0.2.1", t), Admit::kYes) << i;
  EXPECT_EQ(g.admit("192.0.2.1", t), Admit::kAddressLimited);
  EXPECT_EQ(g.admit("192.0.2.1", t + 29s), Admit::kAddressLimited);
  EXPECT_EQ(g.admit("192.0.2.1", t + 30s), Admit::kYes);
  EXPECT_EQ(g.admit("192.0.2.1", t + 31s), Admit::kAddressLimited);

  // 120 at once from many addresses, then two a second. Refusals of one address never
  // spend the total.
  PairGuard total;
  for (int i = 0; i < 120; ++i) {
    ASSERT_EQ(total.admit("10.0.0." + std::to_string(i / 10), t), Admit::kYes) << i;
  }
  EXPECT_EQ(total.admit("10.0.1.1", t), Admit::kTotalLimited);
  EXPECT_EQ(total.admit("10.0.0.0", t + 1s), Admit::kAddressLimited);
  EXPECT_EQ(total.admit("10.0.1.1", t + 1s), Admit::kYes);
  EXPECT_EQ(total.admit("10.0.1.2", t + 1s), Admit::kYes);
  EXPECT_EQ(total.admit("10.0.1.3", t + 1s), Admit::kTotalLimited);
  // A clock set back gives nothing back.
  EXPECT_EQ(total.admit("10.0.1.3", t - 1h), Admit::kTotalLimited);
}

TEST(PairGuard, MissesDuringACodesLifeVoidIt) {
  PairGuard g;
  const std::int64_t start = 1'800'000'000;
  // Misses older than a code's life concern no open code.
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(g.miss("a", kStart + std::chrono::seconds(i)));
  auto later = kStart + 700s;
  for (int i = 0; i < 99; ++i) EXPECT_FALSE(g.miss("a", later + std::chrono::seconds(i))) << i;
  // The hundredth: codes minted up to the first of the hundred have seen them all.
  EXPECT_EQ(g.miss("a", later + 99s), start + 700);
  EXPECT_EQ(g.miss("a", later + 100s), start + 701);
}

TEST(PairGuard, RefusalsAreLoggedFirstAloneThenOnceAMinute) {
  PairGuard g;
  auto t = kStart;
  (void)g.miss("192.0.2.1", t);
  EXPECT_EQ(g.report(t), "parent: pair refused from 192.0.2.1 (code unknown, used or expired)");
  for (int i = 0; i < 500; ++i) {
    (void)g.miss("192.0.2." + std::to_string(i % 3), t + 1s);
    EXPECT_EQ(g.report(t + 1s), std::nullopt);
  }
  g.refused("192.0.2.9", Admit::kAddressLimited, t + 2s);
  g.refused("192.0.2.9", Admit::kTotalLimited, t + 2s);
  EXPECT_EQ(g.report(t + 59s), std::nullopt);
  EXPECT_EQ(g.report(t + 60s),
            "parent: pair refused 502 more time(s) in 60s from 4 address(es): 500 wrong code(s), "
            "1 over the address limit, 1 over the total limit");
  EXPECT_EQ(g.report(t + 200s), std::nullopt);
  g.refused("192.0.2.9", Admit::kAddressLimited, t + 200s);
  EXPECT_EQ(g.report(t + 200s),
            "parent: pair refused from 192.0.2.9 (over the limit for its address)");
  (void)g.miss("192.0.2.9", t + 201s);
  EXPECT_EQ(g.report(t + 202s, true),
            "parent: pair refused 1 more time(s) in 2s from 1 address(es): 1 wrong code(s), 0 "
            "over the address limit, 0 over the total limit");
}

}  // namespace
}  // namespace hearthold::parent
