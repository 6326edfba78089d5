#include "json/decode.h"

#include <limits>

#include "base/format.h"
#include "base/text.h"
#include "json/reader.h"

namespace hearthold::json {

std::optional<std::int64_t> asInt64(const Value& v) {
  if (v.type() == Type::kInt) return v.asInt();
  if (v.isUint() &&
      v.asUint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v.asUint());
  }
  return std::nullopt;
}

ObjectDecoder::ObjectDecoder(const Value& v, std::string path) : obj_(&v), path_(std::move(path)) {
  if (!v.isObject()) {
    error_ = base::Error(
        base::format("%s: want object, got %s", path_.empty() ? "." : path_, typeName(v)),
        std::string(kTypeError));
  }
}

std::string ObjectDecoder::childPath(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

void ObjectDecoder::fail(std::string_view key, std::string message, std::string_view code) {
  if (error_) return;
  error_ = base::Error(base::clipUtf8(childPath(key) + ": " + message, kMaxErrorText),
                       std::string(code));
}

void ObjectDecoder::wrongType(std::string_view key, std::string_view want, const Value& got) {
  fail(key, base::format("want %s, got %s", want, typeName(got)));
}

void ObjectDecoder::adopt(const ObjectDecoder& nested) {
  if (!error_ && nested.error_) error_ = nested.error_;
}

const Value* ObjectDecoder::member(std::string_view key) const {
  return obj_->isObject() ? obj_->find(key) : nullptr;
}

const Value* ObjectDecoder::take(std::string_view key, bool required) {
  if (error_) return nullptr;
  const Value* v = member(key);
  if (v == nullptr || (!required && v->isNull())) {
    if (required) fail(key, "missing", kMissingError);
    return nullptr;
  }
  return v;
}

ObjectDecoder& ObjectDecoder::required(std::string_view key, std::string& out) {
  if (const Value* v = take(key, true)) {
    if (v->isString()) {
      out = v->asString();
    } else {
      wrongType(key, "string", *v);
    }
  }
  return *this;
}

ObjectDecoder& ObjectDecoder::required(std::string_view key, std::int64_t& out) {
  if (const Value* v = take(key, true)) {
    if (auto n = asInt64(*v)) {
      out = *n;
    } else if (v->isNumber()) {
      fail(key, "not an integer: " + numberText(*v));
    } else {
      wrongType(key, "number", *v);
    }
  }
  return *this;
}

ObjectDecoder& ObjectDecoder::required(std::string_view key, bool& out) {
  if (const Value* v = take(key, true)) {
    if (v->isBool()) {
      out = v->asBool();
    } else {
      wrongType(key, "bool", *v);
    }
  }
  return *this;
}

ObjectDecoder& ObjectDecoder::required(std::string_view key, std::vector<std::string>& out) {
  if (const Value* v = take(key, true)) {
    if (!v->isArray()) {
      wrongType(key, "array", *v);
      return *this;
    }
    std::vector<std::string> items;
    items.reserve(v->asArray().size());
    for (std::size_t i = 0; i < v->asArray().size(); ++i) {
      const Value& item = v->asArray()[i];
      if (!item.isString()) {
        wrongType(base::format("%s[%d]", key, i), "string", item);
        return *this;
      }
      items.push_back(item.asString());
    }
    out = std::move(items);
  }
  return *this;
}

ObjectDecoder& ObjectDecoder::nullable(std::string_view key, std::optional<std::string>& out) {
  if (const Value* v = take(key, true)) {
    if (v->isNull()) {
      out.reset();
    } else if (v->isString()) {
      out = v->asString();
    } else {
      wrongType(key, "string or null", *v);
    }
  }
  return *this;
}

ObjectDecoder& ObjectDecoder::optional(std::string_view key, std::optional<std::string>& out) {
  out.reset();
  std::string s;
  if (take(key, false) == nullptr) return *this;
  required(key, s);
  if (!error_) out = std::move(s);
  return *this;
}

ObjectDecoder& ObjectDecoder::optional(std::string_view key, std::optional<std::int64_t>& out) {
  out.reset();
  std::int64_t n = 0;
  if (take(key, false) == nullptr) return *this;
  required(key, n);
  if (!error_) out = n;
  return *this;
}

ObjectDecoder& ObjectDecoder::optional(std::string_view key, std::optional<bool>& out) {
  out.reset();
  bool b = false;
  if (take(key, false) == nullptr) return *this;
  required(key, b);
  if (!error_) out = b;
  return *this;
}

ObjectDecoder& ObjectDecoder::optional(std::string_view key, std::string& out) {
  if (take(key, false) != nullptr) required(key, out);
  return *this;
}

ObjectDecoder& ObjectDecoder::optional(std::string_view key, std::int64_t& out) {
  if (take(key, false) != nullptr) required(key, out);
  return *this;
}

ObjectDecoder& ObjectDecoder::optional(std::string_view key, bool& out) {
  if (take(key, false) != nullptr) required(key, out);
  return *this;
}

ObjectDecoder& ObjectDecoder::object(std::string_view key,
                                     const std::function<void(ObjectDecoder&)>& read) {
  if (const Value* v = take(key, true)) {
    ObjectDecoder nested(*v, childPath(key));
    if (nested.status()) read(nested);
    adopt(nested);
  }
  return *this;
}

ObjectDecoder& ObjectDecoder::optionalObject(std::string_view key, bool& present,
                                             const std::function<void(ObjectDecoder&)>& read) {
  present = false;
  if (take(key, false) == nullptr) return *this;
  present = true;
  return object(key, read);
}

ObjectDecoder& ObjectDecoder::objects(
    std::string_view key, const std::function<void(ObjectDecoder&, std::size_t)>& read) {
  if (const Value* v = take(key, true)) {
    if (!v->isArray()) {
      wrongType(key, "array", *v);
      return *this;
    }
    const Array& items = v->asArray();
    for (std::size_t i = 0; i < items.size() && !error_; ++i) {
      ObjectDecoder nested(items[i], base::format("%s[%d]", childPath(key), i));
      if (nested.status()) read(nested, i);
      adopt(nested);
    }
  }
  return *this;
}

base::Status ObjectDecoder::status() const {
  if (error_) return base::fail(*error_);
  return base::ok();
}

base::Status decodeObject(std::string_view text, const std::function<void(ObjectDecoder&)>& read) {
  auto doc = parseText(text);
  if (!doc) return base::fail(doc.error());
  ObjectDecoder d(*doc);
  if (d.status()) read(d);
  return d.status();
}

}  // namespace hearthold::json
