#include "api/json_writer.h"

#include <gtest/gtest.h>

namespace hearthold::api {
namespace {

TEST(JsonWriterTest, StringEscapes) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"민수", "\"민수\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"<script>&", "\"\\u003cscript\\u003e\\u0026\""},
      {"\n\r\t\x01\x1f", "\"\\n\\r\\t\\u0001\\u001f\""},
      {"x\xE2\x80\xA8y\xE2\x80\xA9", "\"x\\u2028y\\u2029\""},
      {"bad\xFF\xC3", "\"bad\\ufffd\\ufffd\""},
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // an encoded surrogate
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJSONString(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(JsonWriterTest, NestingAndCommas) {
  JsonWriter w;
  w.beginObject().key("a").num(-1).key("b").beginArray().str("x").boolean(true).null().endArray();
  w.key("c").beginObject().endObject().key("d").beginArray().endArray().key("e").raw("1.5");
  w.endObject();
  EXPECT_EQ(w.text(), R"({"a":-1,"b":["x",true,null],"c":{},"d":[],"e":1.5})");
}

}  // namespace
}  // namespace hearthold::api
