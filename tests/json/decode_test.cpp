#include "json/decode.h"

#include <gtest/gtest.h>

namespace hearthold::json {
namespace {

struct Answer {
  std::string name;
  std::int64_t count = 0;
  bool live = false;
  std::optional<std::string> when;
  std::optional<std::int64_t> version;
  std::string note = "unset";
  std::vector<std::string> tags;
  std::vector<std::int64_t> ids;
};

base::Status decodeAnswer(std::string_view text, Answer& a) {
  return decodeObject(text, [&](ObjectDecoder& d) {
    d.required("name", a.name)
        .required("count", a.count)
        .required("live", a.live)
        .nullable("when", a.when)
        .optional("version", a.version)
        .optional("note", a.note)
        .required("tags", a.tags)
        .objects("items", [&](ObjectDecoder& item, std::size_t) {
          item.required("id", a.ids.emplace_back());
        });
  });
}

TEST(ObjectDecoderTest, ReadsPresentMembersAndIgnoresUnknownOnes) {
  Answer a;
  auto st = decodeAnswer(R"({"name":"x","count":-3,"live":true,"when":null,"version":7,)"
                         R"("tags":["a","b"],"items":[{"id":1},{"id":2,"more":0}],"extra":{}})",
                         a);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(a.name, "x");
  EXPECT_EQ(a.count, -3);
  EXPECT_TRUE(a.live);
  EXPECT_EQ(a.when, std::nullopt);
  EXPECT_EQ(a.version, 7);
  EXPECT_EQ(a.note, "unset");  // absent optional leaves the field
  EXPECT_EQ(a.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(a.ids, (std::vector<std::int64_t>{1, 2}));
}

TEST(ObjectDecoderTest, PresenceAndTypeRules) {
  const std::string ok_tail = R"("tags":[],"items":[])";
  struct Case {
    std::string text;
    std::string_view code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"count":1,"live":true,"when":null,)" + ok_tail + "}", kMissingError, "name: missing"},
      {R"({"name":null,"count":1,"live":true,"when":null,)" + ok_tail + "}", kTypeError,
       "name: want string, got null"},
      {R"({"name":"x","count":1.0,"live":true,"when":null,)" + ok_tail + "}", kTypeError,
       "count: not an integer: 1.0"},
      {R"({"name":"x","count":9223372036854775808,"live":true,"when":null,)" + ok_tail + "}",
       kTypeError, "count: not an integer: 9223372036854775808"},
      {R"({"name":"x","count":1,"live":"yes","when":null,)" + ok_tail + "}", kTypeError,
       "live: want bool, got string"},
      {R"({"name":"x","count":1,"live":true,)" + ok_tail + "}", kMissingError, "when: missing"},
      {R"({"name":"x","count":1,"live":true,"when":5,)" + ok_tail + "}", kTypeError,
       "when: want string or null, got number"},
      {R"({"name":"x","count":1,"live":true,"when":null,"version":"7",)" + ok_tail + "}",
       kTypeError, "version: want number, got string"},
      {R"({"name":"x","count":1,"live":true,"when":null,"tags":[1],"items":[]})", kTypeError,
       "tags[0]: want string, got number"},
      {R"({"name":"x","count":1,"live":true,"when":null,"tags":[],"items":[{"id":1},{}]})",
       kMissingError, "items[1].id: missing"},
      {R"({"name":"x","count":1,"live":true,"when":null,"tags":[],"items":[3]})", kTypeError,
       "items[0]: want object, got number"},
      {R"([])", kTypeError, ".: want object, got array"},
  };
  for (const auto& c : cases) {
    Answer a;
    auto st = decodeAnswer(c.text, a);
    ASSERT_FALSE(st) << c.text;
    EXPECT_EQ(st.error().message(), c.message) << c.text;
    EXPECT_TRUE(base::hasCode(st.error(), c.code)) << c.text;
  }
  Answer a;
  auto bad = decodeAnswer("{", a);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(base::hasCode(bad.error(), kSyntaxError));
}

}  // namespace
}  // namespace hearthold::json
