#include "base/random.h"

#include <gtest/gtest.h>

#include <vector>

namespace hearthold::base {
namespace {

TEST(OsRandom, FillsBuffersLargerThanOneCall) {
  OsRandom random;
  std::vector<std::uint8_t> a(1000), b(1000);
  ASSERT_TRUE(random.fill(a));
  ASSERT_TRUE(random.fill(b));
  EXPECT_NE(a, b);
  // Every 256-byte piece was written, the last one too.
  for (std::size_t start : {0u, 256u, 512u, 768u}) {
    bool any = false;
    for (std::size_t i = start; i < std::min<std::size_t>(start + 232, a.size()); ++i)
      any = any || a[i] != 0;
    EXPECT_TRUE(any) << start;
  }
  EXPECT_EQ(randomHex(random, 16)->size(), 32u);
}

}  // namespace
}  // namespace hearthold::base
