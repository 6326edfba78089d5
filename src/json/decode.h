#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/value.h"

namespace hearthold::json {

// Error codes of reading and decoding, for base::hasCode.
inline constexpr std::string_view kSyntaxError = "json_syntax";    // not JSON at all
inline constexpr std::string_view kMissingError = "json_missing";  // a required key is absent
inline constexpr std::string_view kTypeError = "json_type";        // a value of the wrong type

// The longest error text reading or decoding gives, in bytes. The parser quotes the token
// it stopped at, which in a hostile text can be megabytes long; the text goes into logs,
// events and answers, so it is cut (on a character boundary, "…" marking the cut).
inline constexpr std::size_t kMaxErrorText = 300;

// Strict reading of an object that a peer sent (the parent service, the daemon's own
// status answer read by the command-line tools and the menu-bar app):
//   - a required member must be present and of its type; null is a wrong type;
//   - an optional member may be absent or null, which leaves it unset (std::nullopt, or
//     the target unchanged for plain fields);
//   - keys match exactly; members the decoder is not asked for are ignored;
//   - integers must be whole numbers within 64 bits (1.0 and 1e3 are refused).
// The first failure is kept and later calls do nothing, so a record is read as a chain
// of calls followed by one look at status(). Messages name the path of the member
// ("apps[2].remaining: want number, got string"). Not thread-safe.
class ObjectDecoder {
 public:
  // `path` prefixes messages ("" for the document root). Fails at once (kTypeError)
  // when `v` is not an object.
  explicit ObjectDecoder(const Value& v, std::string path = {});

  ObjectDecoder& required(std::string_view key, std::string& out);
  ObjectDecoder& required(std::string_view key, std::int64_t& out);
  ObjectDecoder& required(std::string_view key, bool& out);
  ObjectDecoder& required(std::string_view key, std::vector<std::string>& out);
  // Text or null, both required to be present (for example a time that may be null).
  ObjectDecoder& nullable(std::string_view key, std::optional<std::string>& out);

  ObjectDecoder& optional(std::string_view key, std::optional<std::string>& out);
  ObjectDecoder& optional(std::string_view key, std::optional<std::int64_t>& out);
  ObjectDecoder& optional(std::string_view key, std::optional<bool>& out);
  ObjectDecoder& optional(std::string_view key, std::string& out);
  ObjectDecoder& optional(std::string_view key, std::int64_t& out);
  ObjectDecoder& optional(std::string_view key, bool& out);

  // A nested object; `read` gets a decoder for it. Required: present and an object.
  ObjectDecoder& object(std::string_view key, const std::function<void(ObjectDecoder&)>& read);
  // A nested object that may be absent or null; `present` tells which.
  ObjectDecoder& optionalObject(std::string_view key, bool& present,
                                const std::function<void(ObjectDecoder&)>& read);
  // A required array of objects; `read` gets a decoder per element, in order.
  ObjectDecoder& objects(std::string_view key,
                         const std::function<void(ObjectDecoder&, std::size_t)>& read);
  // The raw member, nullptr when absent; for shapes the calls above do not cover.
  const Value* member(std::string_view key) const;

  // Records a failure found by the caller (code kTypeError unless `code` is given).
  void fail(std::string_view key, std::string message, std::string_view code = kTypeError);

  [[nodiscard]] base::Status status() const;
  const std::string& path() const { return path_; }

 private:
  // The member to read, or nullptr when there is nothing to do (an earlier failure, or
  // an absent member that is allowed to be absent).
  const Value* take(std::string_view key, bool required);
  std::string childPath(std::string_view key) const;
  void wrongType(std::string_view key, std::string_view want, const Value& got);
  void adopt(const ObjectDecoder& nested);

  const Value* obj_;
  std::string path_;
  std::optional<base::Error> error_;
};

// Reads `v` as an integer (kInt, or kUint within int64); nullopt for anything else.
std::optional<std::int64_t> asInt64(const Value& v);

// Parses `text` and decodes the root object with `read`; syntax errors keep the
// reader's message and carry kSyntaxError.
[[nodiscard]] base::Status decodeObject(std::string_view text,
                                        const std::function<void(ObjectDecoder&)>& read);

}  // namespace hearthold::json
