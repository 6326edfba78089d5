#include "pin/pin.h"

#include <gtest/gtest.h>

#include "fakes/fakes.h"

namespace hearthold::pin {
namespace {

TEST(PinTest, HashIsBcrypt2aCost10AndAllPrefixesVerify) {
  testing::FakeRandom random;
  auto hash = hashPin("1234", random);
  ASSERT_TRUE(hash) << hash.error().message();
  ASSERT_EQ(hash->size(), 60u);
  EXPECT_EQ(hash->substr(0, 7), "$2a$10$");
  EXPECT_TRUE(comparePin(*hash, "1234"));
  EXPECT_FALSE(comparePin(*hash, "1235"));
  EXPECT_FALSE(comparePin(*hash, "12345"));
  EXPECT_FALSE(comparePin(*hash, std::string("1234\0", 5)));
  // Stored hashes written by other bcrypt implementations carry 2b or 2y.
  for (const char* prefix : {"$2b$", "$2y$"}) {
    std::string other = prefix + hash->substr(4);
    EXPECT_TRUE(comparePin(other, "1234")) << prefix;
  }
}

TEST(PinTest, MalformedHashesNeverMatch) {
  for (const char* h : {"", "1234", "$1$abc$def", "$2a$10$tooshort",
                        "$2x$10$.OGB..................BaWVLQ23/GXaLrfUFi.k/ocORGTa7Vu"}) {
    EXPECT_FALSE(comparePin(h, "1234")) << h;
  }
}

TEST(PinTest, RandomFailureIsAnError) {
  testing::FakeRandom random;
  random.failing = true;
  EXPECT_FALSE(hashPin("1234", random));
}

TEST(PinTest, ConstantTimeEqual) {
  EXPECT_TRUE(constantTimeEqual("abc", "abc"));
  EXPECT_FALSE(constantTimeEqual("abc", "abd"));
  EXPECT_FALSE(constantTimeEqual("abc", "abcd"));
  EXPECT_TRUE(constantTimeEqual("", ""));
}

}  // namespace
}  // namespace hearthold::pin
