#include "json/reader.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "json/decode.h"

namespace hearthold::json {

namespace {

using nlohmann::json;

// Builds a Value from the library's SAX events. A repeated key is moved to its last
// position, so walking an object in order and letting later keys overwrite earlier ones
// gives "the last occurrence wins" also across letter cases. Members are collected per
// open object with a hash index and the object is assembled once it closes, so a body
// with many keys costs linear time.
class LastWinsBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return put(Value()); }
  bool boolean(bool v) { return put(Value(v)); }
  bool number_integer(number_integer_t v) { return put(Value(static_cast<std::int64_t>(v))); }
  bool number_unsigned(number_unsigned_t v) { return put(Value(static_cast<std::uint64_t>(v))); }
  bool number_float(number_float_t v, const string_t&) { return put(Value(v)); }
  bool string(string_t& v) { return put(Value(std::move(v))); }
  bool binary(binary_t&) { return false; }  // never produced by text input
  bool start_object(std::size_t) {
    stack_.emplace_back().object = std::make_unique<ObjectState>();
    return true;
  }
  bool start_array(std::size_t) {
    stack_.emplace_back();
    return true;
  }
  bool end_object() {
    Object members;
    ObjectState& top = *stack_.back().object;
    members.reserve(top.index.size());
    for (auto& m : top.members) {
      if (m.live) members.emplace_back(std::move(m.key), std::move(m.value));
    }
    stack_.pop_back();
    return put(Value(std::move(members)));
  }
  bool end_array() {
    Array items = std::move(stack_.back().items);
    stack_.pop_back();
    return put(Value(std::move(items)));
  }
  bool key(string_t& k) {
    stack_.back().object->key = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  Value& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  struct Member {
    std::string key;
    Value value;
    bool live = true;
  };
  struct ObjectState {
    std::string key;                                     // of the member being read
    std::vector<Member> members;                         // in order, repeats dead
    std::unordered_map<std::string, std::size_t> index;  // key → live member
  };
  // An open array, or an open object when `object` is set. Kept small: a deeply nested
  // document holds one frame per level.
  struct Frame {
    std::unique_ptr<ObjectState> object;
    Array items;
  };

  bool put(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& frame = stack_.back();
    if (!frame.object) {
      frame.items.push_back(std::move(v));
      return true;
    }
    ObjectState& top = *frame.object;
    auto [it, inserted] = top.index.try_emplace(top.key, top.members.size());
    if (!inserted) {
      top.members[it->second].live = false;
      it->second = top.members.size();
    }
    top.members.push_back(Member{std::move(top.key), std::move(v)});
    return true;
  }

  Value root_;
  std::vector<Frame> stack_;
  std::string error_;
};

// The library's messages start with "[json.exception.parse_error.101] "; people need
// only what follows.
std::string stripExceptionTag(std::string msg) {
  if (!msg.empty() && msg[0] == '[') {
    auto end = msg.find("] ");
    if (end != std::string::npos) msg.erase(0, end + 2);
  }
  return msg;
}

// Where the NUL byte at `at` is, in the library's words (lines and columns from 1).
std::string nulError(std::string_view text, std::size_t at) {
  const std::string_view before = text.substr(0, at);
  const auto line = std::count(before.begin(), before.end(), '\n') + 1;
  const std::size_t lastBreak = before.rfind('\n');
  const std::size_t column = lastBreak == std::string_view::npos ? at + 1 : at - lastBreak;
  return base::format("parse error at line %d, column %d: syntax error - NUL byte", line, column);
}

}  // namespace

base::Result<Value> parseText(std::string_view text) {
  // The library takes a NUL byte for the end of the input, so "{}\0<anything>" would read as
  // {}; no JSON text holds one (inside a string it must be escaped).
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return base::fail(base::Error(nulError(text, nul), std::string(kSyntaxError)));
  }
  LastWinsBuilder builder;
  std::string error;
  try {
    if (json::sax_parse(text, &builder)) return std::move(builder.root());
    error = builder.error();
  } catch (const std::exception& e) {
    error = e.what();
  }
  return base::fail(base::Error(base::clipUtf8(stripExceptionTag(std::move(error)), kMaxErrorText),
                                std::string(kSyntaxError)));
}

bool depthWithin(std::string_view text, std::size_t max) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > max) return false;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace hearthold::json
