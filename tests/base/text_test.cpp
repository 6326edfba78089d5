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

TEST(TextTest, StripControls) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"Roblox", "Roblox"},
      {"\xEB\xAF\xBC\xEC\xA7\x80 \xC2\xB7 Caf\xC3\xA9 \xF0\x9F\x98\x80",
       "\xEB\xAF\xBC\xEC\xA7\x80 \xC2\xB7 Caf\xC3\xA9 \xF0\x9F\x98\x80"},
      // RLO makes "txt.exe" read as "exe.txt"; PDF ends it.
      {"a\u202Etxt.exe\u202C", "atxt.exe"},
      {"\u202A\u202B\u202Dx", "x"},            // LRE RLE LRO
      {"\u2066a\u2067b\u2068c\u2069", "abc"},  // LRI RLI FSI PDI
      {"\u200Ea\u200F\u061C", "a"},            // LRM RLM ALM
      {"line\nfake\r\tline", "linefakeline"},
      {std::string("nul\0byte", 8), "nulbyte"},
      {"\x1B[31mred\x1B[0m\x7F", "[31mred[0m"},
      {"c1\xC2\x85\xC2\x9B[2J\xC2\x9F", "c1[2J"},  // NEL, CSI, APC
      {"sep\u2028ara\u2029tors", "separators"},
      // Raw C1 bytes are not UTF-8: replaced, so a terminal never reads them as CSI.
      {"raw\x9B[2J", "raw\xEF\xBF\xBD[2J"},
      {"cut\xE2\x80", "cut\xEF\xBF\xBD"},
      // Look-alikes that are not controls stay.
      {"\u200B\u2010", "\u200B\u2010"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stripControls(c.in), c.out) << c.in;
  }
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
