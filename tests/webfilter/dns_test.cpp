#include "webfilter/dns.h"

#include <gtest/gtest.h>

namespace hearthold::webfilter {
namespace {

TEST(DnsTest, RoundTripsBuiltQuery) {
  auto raw = BuildQuery(0x1234, "Example.COM.", kTypeA);
  auto q = ParseQuery(raw);
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(q->ID, 0x1234);
  EXPECT_EQ(q->Question.Name, "example.com");
  EXPECT_EQ(q->end, raw.size());
}

}  // namespace
}  // namespace hearthold::webfilter
