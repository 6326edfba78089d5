#include "base/text.h"

#include <gtest/gtest.h>

#include <vector>

namespace hearthold::base {
namespace {

TEST(TextTest, DecodeUtf8) {
  struct Case {
    std::string in;
    std::uint32_t rune;
    std::size_t size;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"A", 'A', 1, true},
      {"\xC3\xA9", 0xE9, 2, true},
      {"\xEA\xB0\x80", 0xAC00, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xC0\xA0", kReplacementChar, 1, false},          // overlong blank
      {"\xE0\x80\x80", kReplacementChar, 1, false},      // overlong
      {"\xED\xA0\x80", kReplacementChar, 1, false},      // surrogate
      {"\xF4\x90\x80\x80", kReplacementChar, 1, false},  // above U+10FFFF
      {"\xE2\x82", kReplacementChar, 2, false},          // truncated: one broken character
      {"\xE2\x82"
       "A",
       kReplacementChar, 2, false},
      {"\x80", kReplacementChar, 1, false},
      {"\xFF", kReplacementChar, 1, false},
  };
  for (const auto& c : cases) {
    Utf8Char got = decodeUtf8(c.in);
    EXPECT_EQ(got.rune, c.rune) << c.in;
    EXPECT_EQ(got.size, c.size) << c.in;
    EXPECT_EQ(got.valid, c.valid) << c.in;
  }
}

TEST(TextTest, CutUtf8) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string want;
  } cases[] = {
      {"abc", 5, "abc"},
      {"ab가", 4, "ab"},
      {"ab가", 5, "ab가"},
      {"a\xff\xfe", 2, "a\xff"},
      {std::string(1500, 'z'), 1000, std::string(1000, 'z')},
  };
  for (const auto& c : cases) EXPECT_EQ(cutUtf8(c.in, c.max), c.want) << c.in;
}

TEST(TextTest, ClipUtf8MarksTheCutAndStaysWithinMax) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string want;
  } cases[] = {
      {"short", 10, "short"},
      {"abcdefghij", 10, "abcdefghij"},
      {"abcdefghijk", 10, "abcdefg\xE2\x80\xA6"},
      {"가나다라", 10, "가나\xE2\x80\xA6"},
      {"abcdef", 2, "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clipUtf8(c.in, c.max), c.want) << c.in;
    EXPECT_LE(clipUtf8(c.in, c.max).size(), c.max) << c.in;
  }
}

TEST(TextTest, ReplaceInvalidUtf8PerByte) {
  std::string s = "Caf\xE9 \xE2\x82 \xEA\xB0\x80";
  EXPECT_TRUE(replaceInvalidUtf8(s));
  EXPECT_EQ(s, "Caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD \xEA\xB0\x80");
  std::string clean = "plain 가";
  EXPECT_FALSE(replaceInvalidUtf8(clean));
  EXPECT_EQ(clean, "plain 가");
}

TEST(TextTest, Trims) {
  EXPECT_EQ(trimSpace("\xE3\x80\x80 a b\t\xC2\xA0"), "a b");
  EXPECT_EQ(trimASCIISpace("\xC2\xA0 a b\r\n"), "\xC2\xA0 a b");
  EXPECT_EQ(trimASCIISpace(" \t\v\f "), "");
  EXPECT_EQ(toLowerASCII("Host: ÄB"), "host: Äb");
  EXPECT_TRUE(equalFoldASCII("Pin", "pIN"));
}

}  // namespace
}  // namespace hearthold::base
