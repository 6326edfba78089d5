#include "json/writer.h"

#include <charconv>

namespace hearthold::json {

void Writer::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

Writer& Writer::beginObject() {
  separate();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

Writer& Writer::endObject() {
  out_ += '}';
  first_.pop_back();
  return *this;
}

Writer& Writer::beginArray() {
  separate();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

Writer& Writer::endArray() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

Writer& Writer::key(std::string_view k) {
  separate();
  appendString(out_, k);
  out_ += ':';
  after_key_ = true;
  return *this;
}

Writer& Writer::str(std::string_view v) {
  separate();
  appendString(out_, v);
  return *this;
}

Writer& Writer::num(std::int64_t v) {
  separate();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out_.append(buf, end);
  return *this;
}

Writer& Writer::boolean(bool v) {
  separate();
  out_ += v ? "true" : "false";
  return *this;
}

Writer& Writer::raw(std::string_view json) {
  separate();
  out_.append(json);
  return *this;
}

Writer& Writer::null() {
  separate();
  out_ += "null";
  return *this;
}

Writer& Writer::value(const Value& v) {
  switch (v.type()) {
    case Type::kObject:
      beginObject();
      for (const auto& [k, item] : v.asObject()) {
        key(k);
        value(item);
      }
      return endObject();
    case Type::kArray:
      beginArray();
      for (const auto& item : v.asArray()) value(item);
      return endArray();
    case Type::kString:
      return str(v.asString());
    case Type::kBool:
      return boolean(v.asBool());
    case Type::kNull:
      return null();
    default:
      return raw(numberText(v));
  }
}

std::string compact(const Value& v) {
  Writer w;
  w.value(v);
  return std::move(w.text());
}

namespace {

void appendIndented(std::string& out, const Value& v, std::size_t level) {
  auto indent = [&](std::size_t n) { out.append(2 * n, ' '); };
  switch (v.type()) {
    case Type::kObject: {
      const auto& members = v.asObject();
      if (members.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      for (std::size_t i = 0; i < members.size(); ++i) {
        indent(level + 1);
        appendString(out, members[i].first, kFileStyle);
        out += ": ";
        appendIndented(out, members[i].second, level + 1);
        out += i + 1 < members.size() ? ",\n" : "\n";
      }
      indent(level);
      out += '}';
      return;
    }
    case Type::kArray: {
      const auto& items = v.asArray();
      if (items.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < items.size(); ++i) {
        indent(level + 1);
        appendIndented(out, items[i], level + 1);
        out += i + 1 < items.size() ? ",\n" : "\n";
      }
      indent(level);
      out += ']';
      return;
    }
    case Type::kString:
      appendString(out, v.asString(), kFileStyle);
      return;
    case Type::kBool:
      out += v.asBool() ? "true" : "false";
      return;
    case Type::kNull:
      out += "null";
      return;
    default:
      out += numberText(v);
  }
}

}  // namespace

std::string indented(const Value& v) {
  std::string out;
  appendIndented(out, v, 0);
  return out;
}

}  // namespace hearthold::json
