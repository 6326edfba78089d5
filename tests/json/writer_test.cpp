#include "json/writer.h"

#include <gtest/gtest.h>

namespace hearthold::json {
namespace {

TEST(EscapeTest, AnswerAndFileStyles) {
  struct Case {
    std::string in, answer, file;
  };
  const std::vector<Case> cases = {
      {"plain", "\"plain\"", "\"plain\""},
      {"민수", "\"민수\"", "\"민수\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
      {"<script>&", "\"\\u003cscript\\u003e\\u0026\"", "\"\\u003cscript\\u003e\\u0026\""},
      {"\n\r\t\x01\x1f", "\"\\n\\r\\t\\u0001\\u001f\"", "\"\\n\\r\\t\\u0001\\u001f\""},
      {"\b\f\x7f", "\"\\u0008\\u000c\x7f\"", "\"\\b\\f\x7f\""},
      {"x\xE2\x80\xA8y\xE2\x80\xA9", "\"x\\u2028y\\u2029\"", "\"x\xE2\x80\xA8y\xE2\x80\xA9\""},
      {"bad\xFF\xC3", "\"bad\\ufffd\\ufffd\"", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\""},
      // An encoded surrogate: no byte of it starts a valid sequence.
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      // A truncated sequence is one broken character in files, two bad bytes in answers.
      {"\xE2\x82"
       "A",
       "\"\\ufffd\\ufffdA\"",
       "\"\xEF\xBF\xBD"
       "A\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", "\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    std::string answer, file;
    appendString(answer, c.in);
    appendString(file, c.in, kFileStyle);
    EXPECT_EQ(answer, c.answer) << c.in;
    EXPECT_EQ(file, c.file) << c.in;
  }
}

TEST(WriterTest, NestingAndCommas) {
  Writer w;
  w.beginObject().key("a").num(-1).key("b").beginArray().str("x").boolean(true).null().endArray();
  w.key("c").beginObject().endObject().key("d").beginArray().endArray().key("e").raw("1.5");
  w.endObject();
  EXPECT_EQ(w.text(), R"({"a":-1,"b":["x",true,null],"c":{},"d":[],"e":1.5})");
}

TEST(WriterTest, TreesCompactAndIndented) {
  Value v = Object{{"n", 1},
                   {"u", std::uint64_t{18446744073709551615u}},
                   {"f", 1.5},
                   {"s", "<a>"},
                   {"empty", Object{}},
                   {"list", Array{true, nullptr, Array{}}}};
  EXPECT_EQ(compact(v), R"({"n":1,"u":18446744073709551615,"f":1.5,"s":"\u003ca\u003e","empty":{},)"
                        R"("list":[true,null,[]]})");
  EXPECT_EQ(indented(v),
            "{\n"
            "  \"n\": 1,\n"
            "  \"u\": 18446744073709551615,\n"
            "  \"f\": 1.5,\n"
            "  \"s\": \"\\u003ca\\u003e\",\n"
            "  \"empty\": {},\n"
            "  \"list\": [\n"
            "    true,\n"
            "    null,\n"
            "    []\n"
            "  ]\n"
            "}");
}

}  // namespace
}  // namespace hearthold::json
