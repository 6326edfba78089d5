#include "json/value.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace hearthold::json {

namespace {

// Moves the children of `v` onto `stack`, leaving `v` without children.
void takeChildren(Value& v, std::vector<Value>& stack) {
  if (v.isArray()) {
    for (auto& c : v.asArray()) stack.push_back(std::move(c));
    v.asArray().clear();
  } else if (v.isObject()) {
    for (auto& [_, c] : v.asObject()) stack.push_back(std::move(c));
    v.asObject().clear();
  }
}

bool hasChildren(const Value& v) {
  return (v.isArray() && !v.asArray().empty()) || (v.isObject() && !v.asObject().empty());
}

}  // namespace

Value::~Value() {
  if (!hasChildren(*this)) return;
  // Children are flattened onto a heap stack so that each one dies without children of
  // its own: the destructor's depth stays one however deep the tree is.
  std::vector<Value> stack;
  takeChildren(*this, stack);
  while (!stack.empty()) {
    Value v = std::move(stack.back());
    stack.pop_back();
    takeChildren(v, stack);
  }
}

const Value* Value::find(std::string_view key) const {
  if (!isObject()) return nullptr;
  const Value* found = nullptr;
  for (const auto& [k, v] : asObject()) {
    if (k == key) found = &v;
  }
  return found;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

void Value::erase(std::string_view key) {
  if (!isObject()) return;
  auto& members = asObject();
  std::erase_if(members, [&](const auto& m) { return m.first == key; });
}

std::string_view typeName(const Value& v) {
  switch (v.type()) {
    case Type::kObject:
      return "object";
    case Type::kArray:
      return "array";
    case Type::kString:
      return "string";
    case Type::kBool:
      return "bool";
    case Type::kNull:
      return "null";
    default:
      return "number";
  }
}

std::string numberText(const Value& v) {
  char buf[24];
  switch (v.type()) {
    case Type::kInt: {
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.asInt());
      return std::string(buf, end);
    }
    case Type::kUint: {
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.asUint());
      return std::string(buf, end);
    }
    case Type::kFloat:
      // The library's shortest round-trip form ("1.5", "1e+30"), which texts written
      // before this type existed used.
      return nlohmann::json(v.asFloat()).dump();
    default:
      return {};
  }
}

}  // namespace hearthold::json
