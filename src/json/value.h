#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace hearthold::json {

class Value;
using Array = std::vector<Value>;
// Members in document order; the reader keeps each key once (its last occurrence).
using Object = std::vector<std::pair<std::string, Value>>;

// The JSON type of a value. The reader gives non-negative integers as kUint and negative
// ones as kInt; numbers with a fraction or exponent, or beyond 64 bits, are kFloat.
enum class Type { kNull, kBool, kInt, kUint, kFloat, kString, kArray, kObject };

// A JSON document tree. An immutable-by-convention value: copy and move like a string.
// Destroying a deeply nested tree (a hostile body of a million "[") does not recurse.
class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) Value(I n) {
    if constexpr (std::is_signed_v<I>) {
      v_ = static_cast<std::int64_t>(n);
    } else {
      v_ = static_cast<std::uint64_t>(n);
    }
  }
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  ~Value();

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNull() const { return type() == Type::kNull; }
  bool isBool() const { return type() == Type::kBool; }
  bool isNumber() const { return type() == Type::kInt || isUint() || isFloat(); }
  bool isUint() const { return type() == Type::kUint; }
  bool isFloat() const { return type() == Type::kFloat; }
  bool isString() const { return type() == Type::kString; }
  bool isArray() const { return type() == Type::kArray; }
  bool isObject() const { return type() == Type::kObject; }

  // Accessors for a value known to have the type; calling one for another type is a bug
  // (std::bad_variant_access).
  bool asBool() const { return std::get<bool>(v_); }
  std::int64_t asInt() const { return std::get<std::int64_t>(v_); }
  std::uint64_t asUint() const { return std::get<std::uint64_t>(v_); }
  double asFloat() const { return std::get<double>(v_); }
  const std::string& asString() const { return std::get<std::string>(v_); }
  const Array& asArray() const { return std::get<Array>(v_); }
  Array& asArray() { return std::get<Array>(v_); }
  const Object& asObject() const { return std::get<Object>(v_); }
  Object& asObject() { return std::get<Object>(v_); }

  // The member `key` (exact match, the last one) of an object; nullptr when absent or
  // when this is not an object.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Removes every member `key` of an object; nothing for other values.
  void erase(std::string_view key);

 private:
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array,
               Object>
      v_;
};

// The name of a value's JSON type as decode errors print it: "object", "array", "string",
// "bool", "null" or "number".
std::string_view typeName(const Value& v);
// A number's JSON text ("42", "-7", "1.5"); empty for other values.
std::string numberText(const Value& v);

}  // namespace hearthold::json
