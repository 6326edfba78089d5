#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hearthold::api {

// Appends `s` as a JSON string: quotes, backslashes and control characters escaped, <, >
// and & written as \u003c, \u003e, \u0026, U+2028 and U+2029 escaped, and every byte
// that is not valid UTF-8 replaced by \ufffd.
void appendJSONString(std::string& out, std::string_view s);

// A compact JSON text built in one pass, for answers that are written often (the status
// body) where a document tree would cost more than the answer itself. The caller keeps
// the nesting right; commas are placed automatically. Not thread-safe.
class JsonWriter {
 public:
  explicit JsonWriter(std::size_t reserve = 0) { out_.reserve(reserve); }

  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view k);
  JsonWriter& str(std::string_view v);
  JsonWriter& num(std::int64_t v);
  JsonWriter& boolean(bool v);
  JsonWriter& null();
  // A value that is already JSON text.
  JsonWriter& raw(std::string_view json);

  std::string& text() { return out_; }

 private:
  void separate();

  std::string out_;
  std::vector<bool> first_;
  bool afterKey_ = false;
};

}  // namespace hearthold::api
