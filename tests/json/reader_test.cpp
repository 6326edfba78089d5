#include "json/reader.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "json/decode.h"
#include "json/writer.h"

namespace hearthold::json {
namespace {

TEST(ReaderTest, RepeatedKeyKeepsLastValueAtLastPosition) {
  auto v = parseText(R"({"a": 1, "b": 2, "a": 3})");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(compact(*v), R"({"b":2,"a":3})");
}

TEST(ReaderTest, NumberKinds) {
  auto v = parseText(R"([0, -1, 18446744073709551615, 1.0, 99999999999999999999])");
  ASSERT_TRUE(v) << v.error().message();
  const Array& a = v->asArray();
  EXPECT_EQ(a[0].type(), Type::kUint);
  EXPECT_EQ(a[1].type(), Type::kInt);
  EXPECT_EQ(a[2].type(), Type::kUint);
  EXPECT_EQ(a[3].type(), Type::kFloat);
  EXPECT_EQ(numberText(a[3]), "1.0");
  EXPECT_EQ(a[4].type(), Type::kFloat);
  EXPECT_EQ(asInt64(a[2]), std::nullopt);
  EXPECT_EQ(asInt64(a[1]), -1);
}

TEST(ReaderTest, SyntaxErrorsAreValuesWithACode) {
  for (std::string_view text : {"", "{", "[1,]", "{\"a\" 1}", "\"\xFF\"", "nul"}) {
    auto v = parseText(text);
    ASSERT_FALSE(v) << text;
    EXPECT_TRUE(base::hasCode(v.error(), kSyntaxError)) << text;
    EXPECT_FALSE(v.error().message().starts_with("[json.exception")) << v.error().message();
  }
}

// The library would stop at a NUL byte as at the end of the input and accept what came before.
TEST(ReaderTest, ANulByteIsASyntaxErrorWherever) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // clang-format off
  const Case cases[] = {
      {"8\0[1"sv,                "parse error at line 1, column 2: syntax error - NUL byte"},
      {"{\"a\":1}\0{\"a\":2}"sv, "parse error at line 1, column 8: syntax error - NUL byte"},
      {"[1,\n 2]\0"sv,           "parse error at line 2, column 4: syntax error - NUL byte"},
      {"[\"a\0\"]"sv,             "parse error at line 1, column 4: syntax error - NUL byte"},
  };
  // clang-format on
  for (const auto& c : cases) {
    auto v = parseText(c.text);
    ASSERT_FALSE(v) << c.message;
    EXPECT_EQ(v.error().message(), c.message);
    EXPECT_TRUE(base::hasCode(v.error(), kSyntaxError));
  }
}

// The parser quotes the token it stopped at; a token of hundreds of kilobytes must not become the
// message.
TEST(ReaderTest, ErrorTextsAreCutOnACharacterBoundary) {
  std::string korean;
  for (int i = 0; i < (1 << 18) / 3; ++i) korean += "가";
  const std::string texts[] = {
      "\"" + korean,                                   // unterminated string
      "[\"" + std::string(1 << 18, 'x') + "\\u00\"]",  // broken escape at its end
      "{\"" + korean + "\": tru}",                     // huge key, then a bad literal
  };
  for (const auto& text : texts) {
    auto v = parseText(text);
    ASSERT_FALSE(v);
    std::string msg = v.error().message();
    EXPECT_LE(msg.size(), kMaxErrorText);
    EXPECT_TRUE(msg.starts_with("parse error")) << msg;
    EXPECT_FALSE(base::replaceInvalidUtf8(msg)) << "cut inside a character";
    EXPECT_TRUE(base::hasCode(v.error(), kSyntaxError));
  }
  auto short_error = parseText("[1,]");
  ASSERT_FALSE(short_error);
  EXPECT_FALSE(short_error.error().message().ends_with("\xE2\x80\xA6")) << "short texts stay whole";
}

TEST(ReaderTest, DeepNestingIsReadAndFreedWithoutRecursion) {
  constexpr std::size_t kDepth = 1 << 18;
  std::string text(kDepth, '[');
  text.append(kDepth, ']');
  auto v = parseText(text);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_TRUE(v->isArray());
  // The tree is destroyed here; a recursive destructor would overflow the stack.
}

TEST(ReaderTest, DepthCountsBracketsOutsideStringsOnly) {
  EXPECT_TRUE(depthWithin(R"({"a":"[[[[[[[[[[","b":[[1]]})", 3));
  EXPECT_FALSE(depthWithin("[[[[1]]]]", 3));
  EXPECT_TRUE(depthWithin(R"(["\"[[[[", 1])", 1));
  EXPECT_TRUE(depthWithin("]]]][", 1)) << "stray closers do not lend depth";
}

}  // namespace
}  // namespace hearthold::json
