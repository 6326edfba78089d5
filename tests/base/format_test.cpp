#include "base/format.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace hearthold::base {
namespace {

TEST(Format, Verbs) {
  struct Case {
    std::string got;
    std::string want;
  };
  std::vector<std::int64_t> ids{1, 2, 3};
  std::vector<std::string> names{"a", "b c"};
  Case cases[] = {
      {format("port 범위 오류: %d", 65536), "port 범위 오류: 65536"},
      {format("%02d:%02d", 7, 5), "07:05"},
      {format("%t %t", true, false), "true false"},
      {format("%v", ids), "[1 2 3]"},
      {format("%v", std::vector<std::int64_t>{}), "[]"},
      {format("%q", names), "[\"a\" \"b c\"]"},
      {format("%s=%v", "k", std::string("v")), "k=v"},
      {format("%-5s|", "ab"), "ab   |"},
      {format("%.1f", 2.25), "2.2"},
      {format("100%%"), "100%"},
      {format("%d"), "%!d(MISSING)"},
      {format("%x", 255), "ff"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Quote, EscapesLikeGo) {
  struct Case {
    std::string in;
    std::string want;
  };
  Case cases[] = {
      {"plain", "\"plain\""},
      {"월요일", "\"월요일\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\n", "\"tab\\there\\n\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x7f", "\"\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"\u200b", "\"\\u200b\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(Errors, WrapKeepsCause) {
  Error root = sysError("open /x/config.json", ENOENT);
  Error outer = wrap(root, "설정 저장 실패: %w");
  EXPECT_EQ(outer.message(), "설정 저장 실패: open /x/config.json: no such file or directory");
  EXPECT_TRUE(isNotExist(outer));
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), root.message());

  Error coded("already paired", "already_paired");
  Error twice = errorf("pair: %w", errorf("step: %w", coded));
  EXPECT_TRUE(hasCode(twice, "already_paired"));
  EXPECT_FALSE(hasCode(twice, "not_paired"));
  EXPECT_FALSE(isNotExist(twice));
  // %v prints the message but does not keep the cause.
  EXPECT_FALSE(hasCode(errorf("x: %v", coded), "already_paired"));
}

}  // namespace
}  // namespace hearthold::base
