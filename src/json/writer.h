#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/escape.h"
#include "json/value.h"

namespace hearthold::json {

// A compact JSON text built in one pass, for answers that are written often (the status
// body) where a document tree would cost more than the answer itself. The caller keeps
// the nesting right; commas are placed automatically. Strings use kAnswerStyle. Not
// thread-safe.
class Writer {
 public:
  explicit Writer(std::size_t reserve = 0) { out_.reserve(reserve); }

  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view k);
  Writer& str(std::string_view v);
  Writer& num(std::int64_t v);
  Writer& boolean(bool v);
  Writer& null();
  // A value that is already JSON text.
  Writer& raw(std::string_view json);
  // A whole document tree, members in their order.
  Writer& value(const Value& v);

  std::string& text() { return out_; }

 private:
  void separate();

  std::string out_;
  std::vector<bool> first_;
  bool after_key_ = false;
};

// The compact text of `v` (no white space), strings in kAnswerStyle.
std::string compact(const Value& v);

// `v` indented by two blanks per level with ": " after keys, empty objects and arrays as
// {} and [], strings in kFileStyle, and no line feed at the end: the layout of the files
// the daemon writes.
std::string indented(const Value& v);

}  // namespace hearthold::json
